// The value bridge against a live R session: mappings both ways, protection
// bookkeeping, lists and the getters' checks.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <stdexcept>
#include <string>

#include "embedded_r.h"
#include "host/operations.h"
#include "host/r_bridge.h"

namespace {

// Runs `code` and expects R's protection stack back at its depth afterwards.
void expect_balanced(std::function<void()> code) {
  EXPECT_TRUE(leaves_protection_depth_unchanged(code));
}

// 4294967295 has all bits set and reads as -1 in R, and 2147483648 has the bit pattern of
// NA_INTEGER.
TEST(Bridge, UnsignedValuesCrossAsTheirBitPattern) {
  expect_balanced([] {
    r_object scalar(4294967295u);
    EXPECT_EQ(INTEGER(scalar)[0], -1);
    r_object column(arma::Col<unsigned int>{4294967295u, 2147483648u, 7u});
    EXPECT_EQ(INTEGER(column)[0], -1);
    EXPECT_EQ(INTEGER(column)[1], NA_INTEGER);
    EXPECT_EQ(INTEGER(column)[2], 7);

    EXPECT_EQ(get_value<unsigned int>(eval_r("-1L")), 4294967295u);
    // The column getter differs from the scalar one above: negative entries become 0 instead of
    // wrapping around. NA is the smallest int, so it becomes 0 as well.
    arma::Col<unsigned int> const read =
        get_value<arma::Col<unsigned int>>(eval_r("c(-1L, 5L, NA)"));
    EXPECT_EQ(read.n_elem, 3u);
    EXPECT_EQ(read[0], 0u);
    EXPECT_EQ(read[1], 5u);
    EXPECT_EQ(read[2], 0u);
  });
}

TEST(Bridge, ScalarGetters) {
  // R stores a logical NA as a nonzero integer, hence true. Longer vectors are accepted and give
  // their first element.
  EXPECT_TRUE(get_value<bool>(eval_r("NA")));
  EXPECT_FALSE(get_value<bool>(eval_r("c(FALSE, TRUE)")));
  EXPECT_EQ(get_value<int>(eval_r("c(-3L, 4L)")), -3);
  EXPECT_EQ(get_value<double>(eval_r("2.5")), 2.5);
  EXPECT_EQ(get_value<std::string>(eval_r("c('chr1', 'x')")), "chr1");
}

TEST(Bridge, VectorsAndDenseMatricesKeepValuesAndColumnMajorOrder) {
  expect_balanced([] {
    r_object chars(arma::Col<char>{static_cast<char>(-1), 4});
    EXPECT_EQ(INTEGER(chars)[0], -1);
    EXPECT_EQ(INTEGER(chars)[1], 4);

    arma::Mat<double> const m = {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};
    r_object r(m);
    EXPECT_EQ(r.n_protects(), 2u);
    SEXP dim = Rf_getAttrib(r, R_DimSymbol);
    ASSERT_EQ(TYPEOF(dim), INTSXP);
    EXPECT_EQ(INTEGER(dim)[0], 2);
    EXPECT_EQ(INTEGER(dim)[1], 3);
    // Element 1 is row 1 of column 0, which is 4.0; row-major storage would give 2.0 here.
    EXPECT_EQ(REAL(r)[1], 4.0);  // column-major
    EXPECT_TRUE(arma::approx_equal(get_value<arma::Mat<double>>(r), m, "absdiff", 0.0));

    // R fills the three-row matrix by columns, so column 0 is 1, 2, 3 and column 1 starts with 4.
    arma::Mat<double> const from_r =
        get_value<arma::Mat<double>>(eval_r("matrix(as.double(1:6), 3)"));
    EXPECT_EQ(from_r.n_rows, 3u);
    EXPECT_EQ(from_r(0, 1), 4.0);
  });
}

TEST(Bridge, FieldsBecomeUnnamedListsInLinearOrder) {
  expect_balanced([] {
    r_object empty(arma::field<arma::Col<double>>{});
    EXPECT_EQ(TYPEOF(empty), VECSXP);
    EXPECT_EQ(Rf_xlength(empty), 0);

    arma::field<arma::field<arma::Col<char>>> nested(2);
    nested(0) = arma::field<arma::Col<char>>(1);
    nested(0)(0) = arma::Col<char>{1, 2};
    nested(1) = arma::field<arma::Col<char>>(0);
    r_object r(nested);
    // The inner lists and vectors add nothing to the count: once stored in the outer list they are
    // reachable from it, and its one protection covers them.
    EXPECT_EQ(r.n_protects(), 1u);
    ASSERT_EQ(Rf_xlength(r), 2);
    EXPECT_EQ(INTEGER(VECTOR_ELT(VECTOR_ELT(r, 0), 0))[1], 2);
    EXPECT_EQ(Rf_xlength(VECTOR_ELT(r, 1)), 0);
    EXPECT_EQ(Rf_getAttrib(r, R_NamesSymbol), R_NilValue);

    arma::field<arma::Mat<double>> const mats =
        get_field<arma::Mat<double>>(eval_r("list(diag(2), matrix(0, 1, 3))"));
    EXPECT_EQ(mats.n_rows, 2u);
    EXPECT_EQ(mats(1).n_cols, 3u);
    // Each list element gives one string, its first, so c('b', 'c') is read as "b".
    arma::field<std::string> const names = get_field<std::string>(eval_r("list('a', c('b', 'c'))"));
    EXPECT_EQ(names(1), "b");
  });
}

TEST(Bridge, ListsTakeOverTheirValuesProtections) {
  expect_balanced([] {
    SEXP result;
    {
      r_list list;
      list.attach(r_object(arma::Col<int>{1, 2}), "a");
      list.attach(r_object(arma::Mat<double>(2, 2, arma::fill::ones)), "m");
      list.attach(r_object(arma::Mat<int>(2, 2, arma::fill::zeros)), "s");
      r_object r(list);
      // The list itself counts 2, the vector 1 and each matrix 2, which makes 7. The temporaries
      // passed to attach are gone by now, so the list must have taken over their protections.
      EXPECT_EQ(r.n_protects(), 2u + 1u + 2u + 2u);
      result = r.get_sexp();
    }  // every protection made for the result is released here
    // The result is unprotected from the closing brace up to this call, so nothing that allocates
    // in R may be put between them.
    Rf_protect(result);
    SEXP names = Rf_getAttrib(result, R_NamesSymbol);
    ASSERT_EQ(Rf_xlength(names), 3);
    EXPECT_STREQ(R_CHAR(STRING_ELT(names, 2)), "s");
    EXPECT_EQ(INTEGER(VECTOR_ELT(result, 0))[1], 2);
    Rf_unprotect(1);

    r_object shared(arma::Mat<int>(1, 1, arma::fill::zeros));
    r_list twice;
    twice.attach(shared, "x");
    twice.attach(shared, "x");
    r_object both(twice);
    // A count of 6 would mean that the matrix's two protections were added for both entries, and
    // releasing them would pop two protections too many.
    EXPECT_EQ(both.n_protects(), 2u + 2u);  // the shared protections are taken once

    // The braces matter: with parentheses this line would declare a function instead of building
    // an object.
    r_object empty{r_list()};
    EXPECT_EQ(Rf_xlength(empty), 0);
    SEXP empty_names = Rf_getAttrib(empty, R_NamesSymbol);
    EXPECT_EQ(TYPEOF(empty_names), STRSXP);
    EXPECT_EQ(Rf_xlength(empty_names), 0);
  });
}

TEST(Bridge, ResultListsSurviveGarbageCollectionWhileBuilt) {
  // Under gctorture R collects garbage at practically every allocation, so a value left
  // unprotected while the list is built would be lost here and not just on rare occasions.
  eval_r("gctorture(TRUE)");
  SEXP result;
  {
    r_list list;
    arma::field<arma::Col<unsigned int>> columns(3);
    for (auto& column : columns) column = arma::Col<unsigned int>{9u};
    list.attach(r_object(columns), "f");
    list.attach(r_object(2.5), "d");
    r_object r(list);
    result = r.get_sexp();
  }
  // Torture is still on, and the next eval_r allocates, so the result has to be protected before
  // it is switched off.
  Rf_protect(result);
  eval_r("gctorture(FALSE)");
  EXPECT_EQ(INTEGER(VECTOR_ELT(VECTOR_ELT(result, 0), 2))[0], 9);
  EXPECT_EQ(REAL(VECTOR_ELT(result, 1))[0], 2.5);
  Rf_unprotect(1);
}

TEST(Bridge, CopiesShareTheProtectionsAndTheLastOneReleasesThem) {
  expect_balanced([] {
    r_object a(1);
    {
      r_object b(a);
      // R's protection stack is released from the top. c is created last, so its protection is the
      // topmost one when the assignment below drops it.
      r_object c(2.0);
      c = b;  // releases c's own protection (the most recent one), then shares a's
      EXPECT_EQ(c.n_protects(), 1u);
      // Self-assignment must neither release the shared protection nor count it twice; the balance
      // check around this block would notice either.
      c = c;
    }
    EXPECT_EQ(INTEGER(a)[0], 1);
  });
  expect_balanced([] {
    r_object a(arma::Mat<int>(1, 1, arma::fill::zeros));
    r_object copy(a);
    // The caller now owes R the two protections. The count is shared, so a must see it as zero
    // too, or its destructor would release them a second time.
    unsigned int const taken = copy.takeover_protection();
    EXPECT_EQ(taken, 2u);
    EXPECT_EQ(copy.n_protects(), 0u);
    Rf_unprotect(static_cast<int>(taken));  // a no longer releases anything
  });
  expect_balanced([] {
    r_object wrapped(R_NilValue);
    EXPECT_EQ(wrapped.n_protects(), 0u);
  });
}

TEST(Bridge, ListLookupFindsTheFirstExactName) {
  r_list list;
  // An empty list gives -1, the same answer as a name that is absent. Names are compared with
  // case, and of the two entries called "x" the earlier one, at 1, wins.
  EXPECT_EQ(list.get_index("a"), -1);
  list.attach(r_object(R_NilValue), "verbose");
  list.attach(r_object(R_NilValue), "x");
  list.attach(r_object(R_NilValue), "x");
  EXPECT_EQ(list.get_index("x"), 1);
  EXPECT_EQ(list.get_index("Verbose"), -1);

  expect_balanced([] {
    SEXP settings_list =
        Rf_protect(eval_r("list(max_iterations = 3L, verbose = NA, log_prior = list(c(1, 2)))"));
    r_list settings(settings_list);
    EXPECT_EQ(get_config_value<unsigned int>(settings, "max_iterations"), 3u);
    EXPECT_TRUE(get_config_value<bool>(settings, "verbose"));
    EXPECT_EQ(get_config_value<arma::field<arma::Col<double>>>(settings, "log_prior")(0)[1], 2.0);
    try {
      get_config_value<double>(settings, "ref_prior");
      ADD_FAILURE() << "missing setting not reported";
    } catch (std::domain_error const& e) {
      EXPECT_STREQ(e.what(), "Missing configuration parameter : ref_prior");
    }
    // An empty R list carries no names, yet it is accepted; only a list with unnamed elements,
    // such as list(1, 2), is refused.
    EXPECT_EQ(r_list(eval_r("list()")).objects.size(), 0u);
    Rf_unprotect(1);
  });
}

TEST(Bridge, GettersRejectValuesOfAnotherTypeOrLength) {
  struct bad_case {
    std::function<void(SEXP)> get;
    char const* r_value;
    char const* expected;
  };
  // Each case holds a getter, R code for a value it must refuse, and part of the expected message.
  // The getters do not convert between numeric types: 1.5 is no integer, and 1L is no double.
  std::vector<bad_case> const cases = {
      {[](SEXP x) { get_value<int>(x); }, "integer(0)",
       "expected an integer vector with at least one element"},
      {[](SEXP x) { get_value<int>(x); }, "1.5",
       "expected an integer vector with at least one element"},
      {[](SEXP x) { get_value<unsigned int>(x); }, "NULL",
       "expected an integer vector with at least one element"},
      {[](SEXP x) { get_value<double>(x); }, "1L",
       "expected a double (numeric) vector with at least one element"},
      {[](SEXP x) { get_value<bool>(x); }, "logical(0)",
       "expected a logical vector with at least one element"},
      {[](SEXP x) { get_value<std::string>(x); }, "list('a')",
       "expected a character vector with at least one element"},
      {[](SEXP x) { get_value<arma::Col<unsigned int>>(x); }, "'a'", "expected an integer vector"},
      {[](SEXP x) { get_value<arma::Col<double>>(x); }, "1:2",
       "expected a double (numeric) vector"},
      {[](SEXP x) { get_value<arma::Mat<double>>(x); }, "c(1, 2)", "\"dim\""},
      {[](SEXP x) { get_field<arma::Col<double>>(x); }, "c(1, 2)", "expected a list"},
      {[](SEXP x) { get_field<std::string>(x); }, "list(1)", "expected a character vector"},
      {[](SEXP x) { r_list l(x); }, "list(1, 2)", "expected a named list"},
      {[](SEXP x) { r_list l(x); }, "c(a = 1)", "expected a named list"},
  };
  for (auto const& c : cases) {
    // The value stays protected while the getter runs. The expected exception is caught inside the
    // loop, so the matching release below is reached in the failing case too.
    SEXP value = Rf_protect(eval_r(c.r_value));
    try {
      c.get(value);
      ADD_FAILURE() << "accepted " << c.r_value;
    } catch (std::invalid_argument const& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << c.r_value << ": " << e.what();
    }
    Rf_unprotect(1);
  }
}

TEST(Bridge, LocateOperationReturnsStartsAndLeavesTheStackBalanced) {
  SEXP pattern = Rf_protect(eval_r("c(1L, 2L)"));
  SEXP text = Rf_protect(eval_r("c(1L, 2L, 1L, 2L, -1L, -5L)"));
  SEXP negatives = Rf_protect(eval_r("c(-3L, 0L)"));
  struct args {
    SEXP p, t, n;
  } a{pattern, text, negatives};
  auto call = [&a] {
    // The starts count from 0: the pattern 1, 2 occurs at 0 and 2. The vector comes back
    // unprotected, so it is read before the next call that may allocate.
    SEXP starts = Tova_locate(a.p, a.t);
    ASSERT_EQ(Rf_xlength(starts), 2);
    EXPECT_EQ(INTEGER(starts)[0], 0);
    EXPECT_EQ(INTEGER(starts)[1], 2);
    // The pattern becomes 0, 0 and the text 1, 2, 1, 2, 0, 0, so the single match starts at 4.
    SEXP zeros = Tova_locate(a.n, a.t);  // negatives read as 0 and match each other
    ASSERT_EQ(Rf_xlength(zeros), 1);
    EXPECT_EQ(INTEGER(zeros)[0], 4);
  };
  EXPECT_TRUE(leaves_protection_depth_unchanged(call));
  Rf_unprotect(3);
}

}  // namespace

namespace {

// The balance checks of the other tests mean something only if the probe can fail, so it is given
// one leftover protection. The probe only reports it; the test releases it by hand afterwards.
TEST(ProtectionProbe, NoticesALeftOverProtection) {
  auto leaves_one = [] { Rf_protect(Rf_allocVector(INTSXP, 1)); };
  EXPECT_FALSE(leaves_protection_depth_unchanged(leaves_one));
  Rf_unprotect(1);
  auto releases_what_it_made = [] {
    Rf_protect(Rf_allocVector(INTSXP, 1));
    Rf_unprotect(1);
  };
  EXPECT_TRUE(leaves_protection_depth_unchanged(releases_what_it_made));
}

}  // namespace
