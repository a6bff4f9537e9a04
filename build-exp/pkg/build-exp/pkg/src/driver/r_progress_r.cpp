// RcppProgress behind the progress_monitor seam. Thread 0 draws the bar and
// polls R for an interrupt; other threads only count and read the abort flag.
#include "driver/r_progress.h"

#include <progress.hpp>

r_progress::r_progress(unsigned long max, bool display)
    : progress(std::make_unique<Progress>(max, display)) {}

r_progress::~r_progress() = default;

void r_progress::increment() { progress->increment(); }

bool r_progress::is_aborted() const { return progress->is_aborted(); }

bool r_progress::check_abort() { return Progress::check_abort(); }
