// The entry points' error barrier, driven with throwing operations under R's
// error handler.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "embedded_r.h"
#include "host/error_barrier.h"
#include "host/r_bridge.h"

namespace {

// A null what() would crash code that builds a string from it, so the barrier has to substitute
// its fallback text, "Unknown error".
struct null_what_error : std::exception {
  const char* what() const noexcept override { return nullptr; }
};

// Each test sets this back to false before it runs a failing operation, so true afterwards can
// only come from that run's scope_marker.
bool operation_scope_destroyed = false;

struct scope_marker {
  ~scope_marker() { operation_scope_destroyed = true; }
};

// The operation is a template argument, so every instantiation is a plain function of the type
// run_catching_r_error takes. The pointer argument is unused, which is why callers pass nullptr.
template <SEXP (*operation)()>
SEXP through_barrier(void*) {
  return call_with_error_barrier([] { return operation(); });
}

SEXP throws_runtime_error() { throw std::runtime_error("Problem with refGenom"); }
SEXP throws_with_newline() { throw std::runtime_error("Fail to open BAM file.\n"); }
// The percent signs come back unchanged only if the message reaches R as data and not as a format
// string.
SEXP throws_format_text() { throw std::domain_error("100%s done %d%% %n"); }
SEXP throws_logic_error() { throw std::logic_error("Mat::operator(): index out of bounds"); }
SEXP throws_null_what() { throw null_what_error(); }
SEXP throws_integer() { throw 42; }
// The marker and a live R object are both in scope at the throw, so the test sees whether C++
// unwinding ran and whether the object's protection was given back.
SEXP throws_after_building_values() {
  scope_marker marker;
  r_object held(arma::Col<int>{1, 2, 3});
  throw std::runtime_error("late failure");
}
SEXP raises_r_error_inside() {
  scope_marker marker;
  r_object held(arma::Col<int>{1, 2, 3});
  // The lambda holds no C++ object with a destructor, so an R error may jump out of it without
  // skipping any cleanup.
  auto warn = [] {
    Rf_warning("%s", "turned into an error");
    return R_NilValue;
  };
  call_r_protected(warn);
  throw std::runtime_error("not reached");
}
SEXP passes_r_value_through() {
  auto build = [] { return Rf_ScalarInteger(11); };
  return call_r_protected(build);
}
SEXP returns_value() {
  SEXP result;
  {
    r_object handle(7);
    result = handle.get_sexp();
  }
  return result;
}

TEST(Barrier, ExceptionTextsReachRVerbatim) {
  struct failing_case {
    SEXP (*body)(void*);
    char const* message;
  };
  failing_case const cases[] = {
      {through_barrier<throws_runtime_error>, "Problem with refGenom"},
      {through_barrier<throws_with_newline>, "Fail to open BAM file.\n"},
      {through_barrier<throws_format_text>, "100%s done %d%% %n"},
      {through_barrier<throws_logic_error>, "Mat::operator(): index out of bounds"},
      {through_barrier<throws_null_what>, "Unknown error"},
      {through_barrier<throws_integer>, "Unknown error"},
  };
  for (auto const& c : cases) {
    r_outcome const outcome = run_catching_r_error(c.body, nullptr);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, c.message);
  }
}

TEST(Barrier, OperationScopeIsUnwoundBeforeTheErrorAndTheNextCallWorks) {
  auto fail_then_succeed = [] {
    operation_scope_destroyed = false;
    r_outcome const failed =
        run_catching_r_error(through_barrier<throws_after_building_values>, nullptr);
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.message, "late failure");
    EXPECT_TRUE(operation_scope_destroyed);

    r_outcome const next = run_catching_r_error(through_barrier<returns_value>, nullptr);
    ASSERT_FALSE(next.failed);
    ASSERT_EQ(TYPEOF(next.value), INTSXP);
    EXPECT_EQ(INTEGER(next.value)[0], 7);
  };
  EXPECT_TRUE(leaves_protection_depth_unchanged(fail_then_succeed));
}

TEST(Barrier, AnRErrorInsideAnOperationUnwindsItsObjectsFirst) {
  auto run = [] {
    operation_scope_destroyed = false;
    // With warn = 2 R raises the warning as an error. The option goes back to 0 before the checks,
    // so a failed check cannot leave it set for later tests.
    eval_r("options(warn = 2)");
    r_outcome const failed = run_catching_r_error(through_barrier<raises_r_error_inside>, nullptr);
    eval_r("options(warn = 0)");
    EXPECT_TRUE(failed.failed);
    // R puts its own prefix before the text of a converted warning, so only a part of the message
    // is compared.
    EXPECT_NE(failed.message.find("turned into an error"), std::string::npos) << failed.message;
    EXPECT_TRUE(operation_scope_destroyed);

    r_outcome const passed = run_catching_r_error(through_barrier<passes_r_value_through>, nullptr);
    ASSERT_FALSE(passed.failed);
    EXPECT_EQ(INTEGER(passed.value)[0], 11);
  };
  EXPECT_TRUE(leaves_protection_depth_unchanged(run));
}

TEST(Barrier, LongMessagesAreCutAtACharacterBoundary) {
  std::string long_text(9000, 'a');
  // The character fills bytes 8190 and 8191. Keeping 8191 bytes would leave a lone \xC3 at the
  // end, so the kept text must stop at 8190.
  long_text.replace(8190, 2, "\xC3\xA9");  // a two-byte character across the limit
  char const* kept = tova_barrier::keep_message(long_text.c_str());
  EXPECT_EQ(std::string(kept), long_text.substr(0, 8190));
}

}  // namespace
