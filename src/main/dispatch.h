#pragma once

/// Start-up: parse, run one handler, report its error once; returns the exit status.
int run_main(int argc, const char* const* argv);
