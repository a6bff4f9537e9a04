// The fit operation behind r_Tova_haplo_fit_filename_chunks, run inside the
// embedded R session on the bundled example: a fit that returns its result
// list, a fit that fails inside the parallel run, and a fit whose warning R
// turns into an error. Each leaves R's protection stack as it found it.
#include <gtest/gtest.h>

#include <string>

#include "embedded_r.h"
#include "host/error_barrier.h"
#include "host/operations.h"

namespace {

// Settings of the ten keys (a bisulfite model of reads up to 150 bases).
char const* const k_settings_code = R"(
  model <- function(forward) {
    m <- matrix(0, 4, 6)
    m[1, c(1, 5)] <- 1; m[2, c(2, 6)] <- 1; m[3, 3] <- 1; m[4, 4] <- 1
    if (forward) m[c(1, 4), 1] <- c(0.01, 0.99) else m[c(2, 3), 2] <- c(0.01, 0.99)
    rep(list(m), 150)
  }
  members <- list(1, 2, 3, 4, c(2, 3), c(1, 4), c(2, 4), c(1, 3), c(1, 2), c(3, 4),
                  c(1, 2, 4), c(2, 3, 4), c(1, 3, 4), c(1, 2, 3), c(1, 2, 3, 4))
  cost <- function(label) vapply(members, function(s) sum(label[s]), numeric(1))
  fit_settings <- list(max_iterations = 100L, fwd_model = model(TRUE), rev_model = model(FALSE),
                       sequence_quality_adjust = 1, reads_hard_limit = 1000L,
                       haplo_prior = 0.1, ref_prior = 0.999,
                       log_prior = list(cost(c(0, rep(log(1e-3), 3))),
                                        cost(c(0, log(0.1), rep(log(1e-3), 2)))),
                       min_overlap_length = 30L, verbose = FALSE)
  short_alt <- tempfile(fileext = ".fa")
  writeLines(c(">chr1", "ACGTACGTAC"), short_alt)
  set.seed(1)
)";

SEXP fit_through_barrier(void* call) {
  SEXP const args = static_cast<SEXP>(call);
  return call_with_error_barrier([args] {
    return Tova_haplo_fit_filename_chunks(
        VECTOR_ELT(args, 0), VECTOR_ELT(args, 1), VECTOR_ELT(args, 2), VECTOR_ELT(args, 3),
        VECTOR_ELT(args, 4), VECTOR_ELT(args, 5), VECTOR_ELT(args, 6), VECTOR_ELT(args, 7));
  });
}

// Two chunks of chr1 on two threads; `alt` and `settings` are R expressions.
r_outcome fit(std::string const& alt, std::string const& settings) {
  std::string const data = TOVA_SOURCE_DIR "/inst/extdata/";
  std::string const code = "fit_args <- list('" + data + "reads.bam', '" + data +
                           "reference.fa', " + alt + ", list('chr1', 'chr1'), c(0L, 200L), " +
                           "c(199L, 399L), 2L, " + settings + ")";
  SEXP const args = Rf_protect(eval_r(code.c_str()));
  r_outcome const outcome = run_catching_r_error(fit_through_barrier, args);
  Rf_unprotect(1);
  return outcome;
}

TEST(FitBoundary, FitFailureAndWarningThroughTheBarrier) {
  auto run = [] {
    eval_r(k_settings_code);
    std::string const alt = "'" TOVA_SOURCE_DIR "/inst/extdata/alternative.fa'";

    r_outcome const fitted = fit(alt, "fit_settings");
    ASSERT_FALSE(fitted.failed) << fitted.message;
    ASSERT_EQ(TYPEOF(fitted.value), VECSXP);
    ASSERT_EQ(Rf_length(fitted.value), 10);
    SEXP const names = Rf_getAttrib(fitted.value, R_NamesSymbol);
    EXPECT_STREQ(R_CHAR(STRING_ELT(names, 5)), "haplotypes");
    SEXP const haplotypes = VECTOR_ELT(fitted.value, 5);
    ASSERT_EQ(Rf_length(haplotypes), 2);
    EXPECT_GT(Rf_length(VECTOR_ELT(haplotypes, 0)), 0);
    EXPECT_GT(Rf_length(VECTOR_ELT(haplotypes, 1)), 0);

    // The alternative sequence ends after 10 bases: the chunks fail on
    // their worker threads, and the first failure reaches R.
    r_outcome const failed = fit("short_alt", "fit_settings");
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.message, "Problem with altGenom");

    // More reads than the hard limit: the warning, turned into an error by
    // options(warn = 2), unwinds the finished fit.
    eval_r("options(warn = 2)");
    r_outcome const warned = fit(alt, "modifyList(fit_settings, list(reads_hard_limit = 5L))");
    eval_r("options(warn = 0)");
    EXPECT_TRUE(warned.failed);
    EXPECT_NE(warned.message.find("this exceeds the hard limit. Only the first 5 reads are used."),
              std::string::npos)
        << warned.message;
  };
  EXPECT_TRUE(leaves_protection_depth_unchanged(run));
}

}  // namespace
