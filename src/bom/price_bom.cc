#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "bom/priced_bom.h"

PricedBom price_bom(const BomSheet& sheet, const BomOrder& order, const LineLookupFn& lookup, unsigned jobs,
                    const std::function<void(const PricedLine&)>& on_line, const std::function<bool()>& cancelled) {
  const size_t count = sheet.lines.size();
  std::vector<PricedLine> priced(count);
  std::mutex taking;
  size_t next = 0;
  std::string stopped;  // once set, why the lines not yet started are not looked up
  std::mutex reporting;
  std::exception_ptr report_error;

  auto work = [&] {
    for (;;) {
      size_t index = 0;
      std::string stop;
      bool ask = false;
      {
        std::lock_guard lock(taking);
        if (next == count) return;
        index = next++;
        const BomLine& line = sheet.lines[index];
        ask = !lookup_part(line).empty() && line_need(line.quantity, order).has_value();
        if (ask && stopped.empty() && cancelled) {
          bool stop_now = true;  // a check that throws counts as a cancel
          try {
            stop_now = cancelled();
          } catch (...) {
          }
          if (stop_now) stopped = "cancelled";
        }
        if (ask) stop = stopped;
      }
      const BomLine& line = sheet.lines[index];
      LineLookup found;
      if (!ask) {
        // No look-up: price_line says why.
      } else if (!stop.empty()) {
        found.error = stop;
      } else {
        try {
          found = lookup(lookup_part(line));
        } catch (...) {
          found = LineLookup{.error = "internal error"};
        }
        if (found.kind == LineLookup::Kind::failed && found.rate_limited) {
          std::lock_guard lock(taking);
          if (stopped.empty()) stopped = found.error.empty() ? "DigiKey rate limit" : found.error;
        }
      }
      priced[index] = price_line(line, order, found);
      if (on_line) {
        std::lock_guard lock(reporting);
        if (!report_error) try {
            on_line(priced[index]);
          } catch (...) {
            report_error = std::current_exception();
          }
      }
    }
  };

  {
    std::vector<std::jthread> workers;
    const size_t wanted = std::min<size_t>(std::max(jobs, 1U), count);
    // This thread is one of the workers, so every line is priced even when no thread can be started.
    for (size_t i = 1; i < wanted; ++i) try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    work();
  }
  if (report_error) std::rethrow_exception(report_error);
  PricedBom bom{.order = order, .lines = std::move(priced), .skipped = sheet.skipped};
  bom.totals = bom_totals(bom.lines, order.boards);
  return bom;
}
