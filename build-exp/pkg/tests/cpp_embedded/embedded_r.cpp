// Starts one embedded R session for the whole test run and provides the
// protection-depth probe and the error catcher.
#include "embedded_r.h"

#include <R_ext/Parse.h>
#include <Rembedded.h>
#define CSTACK_DEFNS
#include <Rinterface.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

// `balanced` starts as false and is set only at the end of run_probe, so a probe cut short by an R
// error counts as unbalanced.
struct probe_state {
  void (*code)(void*);
  void* data;
  bool balanced;
};

bool alive(SEXP weak_ref) { return R_WeakRefKey(weak_ref) != R_NilValue; }

// Detects a shifted protection stack by which marker the garbage collector frees after each pop.
// If the code leaves one extra entry, the first pop removes that entry and `upper` stays alive. If
// it pops one too many, `upper` is already gone and the first pop releases `lower`. Both cases
// give false.
void run_probe(void* p) {
  auto* state = static_cast<probe_state*>(p);
  // Markers are external pointers so that weak references can watch them.
  SEXP lower = Rf_protect(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  SEXP lower_ref = R_MakeWeakRef(lower, R_NilValue, R_NilValue, FALSE);
  // The weak reference is itself an R object and must survive the collections below.
  // R_PreserveObject keeps it off the protection stack, whose depth is being measured.
  R_PreserveObject(lower_ref);
  SEXP upper = Rf_protect(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  SEXP upper_ref = R_MakeWeakRef(upper, R_NilValue, R_NilValue, FALSE);
  R_PreserveObject(upper_ref);

  // A C++ exception must not travel through the C frames of R_ToplevelExec.
  try {
    state->code(state->data);
  } catch (...) {
    ADD_FAILURE() << "the probed code threw";
  }

  Rf_unprotect(1);
  R_gc();
  bool const upper_popped_first = !alive(upper_ref) && alive(lower_ref);
  Rf_unprotect(1);
  R_gc();
  state->balanced = upper_popped_first && !alive(lower_ref);
  R_ReleaseObject(lower_ref);
  R_ReleaseObject(upper_ref);
}

struct catch_state {
  SEXP (*body)(void*);
  void* data;
};

SEXP call_body(void* p) {
  auto* state = static_cast<catch_state*>(p);
  return state->body(state->data);
}

SEXP on_error(SEXP condition, void* flag) {
  *static_cast<bool*>(flag) = true;
  return VECTOR_ELT(condition, 0);  // the condition's message
}

class embedded_r_session : public ::testing::Environment {
 public:
  void SetUp() override {
    // R needs R_HOME to start; a value already in the environment wins over the built-in one.
    if (std::getenv("R_HOME") == nullptr) setenv("R_HOME", TOVA_R_HOME, 1);
    char arg0[] = "R", arg1[] = "--vanilla", arg2[] = "--silent", arg3[] = "--no-echo";
    char* argv[] = {arg0, arg1, arg2, arg3};
    Rf_initialize_R(4, argv);
    // The test runner's stack is not the one R measured; sanitizers move it too.
    R_CStackLimit = static_cast<uintptr_t>(-1);
    R_Interactive = FALSE;
    setup_Rmainloop();
  }
  void TearDown() override { Rf_endEmbeddedR(0); }
};

::testing::Environment* const session = ::testing::AddGlobalTestEnvironment(new embedded_r_session);

}  // namespace

bool leaves_protection_depth_unchanged(void (*code)(void*), void* data) {
  probe_state state{code, data, false};
  if (!R_ToplevelExec(run_probe, &state)) return false;
  return state.balanced;
}

r_outcome run_catching_r_error(SEXP (*body)(void*), void* data) {
  catch_state state{body, data};
  bool failed = false;
  // After an R error, this is what on_error returned, the message vector, so the text can be read
  // from its first element.
  SEXP value = Rf_protect(R_tryCatchError(call_body, &state, on_error, &failed));
  r_outcome outcome{failed, "", value};
  if (failed) outcome.message = R_CHAR(STRING_ELT(value, 0));
  // The message has been copied by now, but `value` goes back unprotected: the caller must protect
  // it before the next R allocation.
  Rf_unprotect(1);
  return outcome;
}

SEXP eval_r(char const* code) {
  ParseStatus status;
  SEXP text = Rf_protect(Rf_mkString(code));
  SEXP parsed = Rf_protect(R_ParseVector(text, -1, &status, R_NilValue));
  SEXP value = R_NilValue;
  // The last expression's value is returned; text without expressions gives R_NilValue.
  for (R_xlen_t i = 0; i < Rf_xlength(parsed); ++i)
    value = Rf_eval(VECTOR_ELT(parsed, i), R_GlobalEnv);
  Rf_unprotect(2);
  return value;
}
