#pragma once
// Test helper: DigiKey's token, keyword-search and product-details endpoints as a scripted send
// function, so the client's logic runs without sockets. Header-only, for *_test.cc.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "digikey/client.h"

struct ScriptedDigikey {
  using Reply = Result<HttpResponse>;

  /// Every request sent, oldest first, with its endpoint: "token", "search", "details" or "other".
  std::vector<std::pair<std::string, HttpRequest>> sent;
  /// Tokens issued by the default token answer, which says expires_in 600 unless told otherwise.
  int tokens_issued = 0;
  nlohmann::json expires_in = 600;

  /// From now on the endpoint answers with this reply (a transport failure when it holds an error);
  /// forget() returns it to its default answer.
  void always(const std::string& endpoint, Reply reply) {
    makers[endpoint] = [reply = std::move(reply)](const HttpRequest&) { return reply; };
  }
  /// The endpoint's next answer only; queued before any standing reply.
  void once(const std::string& endpoint, Reply reply) { queued[endpoint].push_back(std::move(reply)); }
  /// A reply made from the request, for answers that echo what they got.
  void always(const std::string& endpoint, std::function<Reply(const HttpRequest&)> make) {
    makers[endpoint] = std::move(make);
  }

  void forget(const std::string& endpoint) { makers.erase(endpoint); }

  std::vector<HttpRequest> requests(const std::string& endpoint = "") const {
    std::vector<HttpRequest> out;
    for (const auto& [name, request] : sent)
      if (endpoint.empty() || name == endpoint) out.push_back(request);
    return out;
  }

  HttpSend send() {
    return [this](const HttpRequest& request) { return answer(request); };
  }

  /// A client on DigiKey's production origin that talks to this script.
  static constexpr const char* ORIGIN = "https://api.digikey.com";

 private:
  std::map<std::string, std::deque<Reply>> queued;
  std::map<std::string, std::function<Reply(const HttpRequest&)>> makers;

  static std::string endpoint_of(const std::string& url) {
    std::string path = url.substr(std::string(ORIGIN).size());
    if (path == "/v1/oauth2/token") return "token";
    if (path == "/products/v4/search/keyword") return "search";
    if (path.starts_with("/products/v4/search/") && path.ends_with("/productdetails")) return "details";
    return "other";
  }

  Reply answer(const HttpRequest& request) {
    std::string endpoint = request.url.starts_with(ORIGIN) ? endpoint_of(request.url) : "other";
    sent.emplace_back(endpoint, request);
    if (auto q = queued.find(endpoint); q != queued.end() && !q->second.empty()) {
      Reply reply = std::move(q->second.front());
      q->second.pop_front();
      return reply;
    }
    if (auto m = makers.find(endpoint); m != makers.end()) return m->second(request);
    if (endpoint == "token") {
      nlohmann::json answer = {{"access_token", "token-" + std::to_string(++tokens_issued)}, {"token_type", "Bearer"}};
      if (!expires_in.is_null()) answer["expires_in"] = expires_in;
      return HttpResponse{200, answer.dump()};
    }
    if (endpoint == "search") return HttpResponse{200, R"({"Products":[],"ProductsCount":0})"};
    if (endpoint == "details") return HttpResponse{404, R"({"status":404,"title":"Not Found"})"};
    return HttpResponse{404, ""};
  }
};
