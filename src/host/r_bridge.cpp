// The value bridge between R values and the library's types.
#include "host/r_bridge.h"

#include <cstring>

namespace {

// --- checks on R values handed to the getters --------------------------------

void require(bool condition, char const* expected) {
  // Throws std::invalid_argument with the text "expected " plus the phrase given; the conversion
  // getters below report a wrong type or length through it.
  if (!condition) throw std::invalid_argument(std::string("expected ") + expected);
}

// Checks the type alone, so a vector of length zero passes and the vector getters turn it into an
// empty result.
void require_vector(SEXP x, int type, char const* expected) {
  require(TYPEOF(x) == type, expected);
}

// The scalar getters read element 0 without a further check, so the length test here is what keeps
// that read inside the vector. Longer vectors pass and their other elements are ignored.
void require_nonempty_vector(SEXP x, int type, char const* expected) {
  require(TYPEOF(x) == type && Rf_xlength(x) >= 1, expected);
}

char const* const k_integer_scalar = "an integer vector with at least one element";
char const* const k_double_scalar = "a double (numeric) vector with at least one element";
char const* const k_logical_scalar = "a logical vector with at least one element";
char const* const k_string_scalar = "a character vector with at least one element";

// --- building R values -------------------------------------------------------

// R integers hold the 32-bit pattern of an unsigned value.
int bit_pattern(unsigned int x) {
  int result;
  // Copying the bytes avoids a signed conversion of values above 2147483647: 4294967295 becomes
  // -1, and 2147483648 becomes the smallest int, which R shows as NA.
  std::memcpy(&result, &x, sizeof result);
  return result;
}

// This overload set lets protected_int_vector convert any of its element types with one call. An
// unsigned value keeps its bits, while a char becomes its character code, so 'A' arrives in R as
// 65.
int as_r_int(int x) { return x; }
int as_r_int(unsigned int x) { return bit_pattern(x); }
int as_r_int(char x) { return static_cast<int>(x); }

// Returns with exactly one protection still in place. The caller must record it in protect_count,
// since nothing here pops it.
template <typename T>
SEXP protected_int_vector(T const* values, R_xlen_t n) {
  SEXP v = Rf_protect(Rf_allocVector(INTSXP, n));
  int* out = INTEGER(v);
  for (R_xlen_t i = 0; i < n; ++i) out[i] = as_r_int(values[i]);
  return v;
}

SEXP protected_double_vector(double const* values, R_xlen_t n) {
  SEXP v = Rf_protect(Rf_allocVector(REALSXP, n));
  // An empty source may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(REAL(v), values, static_cast<size_t>(n) * sizeof(double));
  return v;
}

// Protects the dims first, then the data; returns the data vector with its
// "dim" attribute set. Two protections.
template <typename T>
SEXP protected_matrix(arma::Mat<T> const& x) {
  // The dims need their own protection because allocating the data vector next can trigger a
  // garbage collection.
  SEXP dim = Rf_protect(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = static_cast<int>(x.n_rows);
  INTEGER(dim)[1] = static_cast<int>(x.n_cols);
  SEXP data;
  // The branch is settled at compile time, because a pointer to int elements would not compile as
  // the argument of protected_double_vector.
  if constexpr (std::is_same_v<T, double>) {
    data = protected_double_vector(x.memptr(), static_cast<R_xlen_t>(x.n_elem));
  } else {
    data = protected_int_vector(x.memptr(), static_cast<R_xlen_t>(x.n_elem));
  }
  Rf_setAttrib(data, R_DimSymbol, dim);
  return data;
}

// Builds an unnamed list of the field's elements in linear order. Each element
// handle is destroyed right after it is stored, which pops its own protections
// (the most recent ones); the element stays reachable through the list.
template <typename T>
SEXP protected_field_list(arma::field<T> const& x) {
  // The list is protected before any element is built, so it lies below the elements' protections
  // on the stack and survives their allocations. For a nested field, r_object(x(i)) comes back to
  // this function one level down.
  SEXP list = Rf_protect(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(x.n_elem)));
  for (arma::uword i = 0; i < x.n_elem; ++i) {
    r_object element(x(i));
    SET_VECTOR_ELT(list, static_cast<R_xlen_t>(i), element.get_sexp());
  }
  return list;
}

// Copies the characters, so the result does not depend on R keeping the CHARSXP. A missing string
// is not told apart: it reads as the text "NA".
std::string r_string(SEXP charsxp) { return std::string(R_CHAR(charsxp)); }

}  // namespace

// --- r_object -------------------------------------------------------------------
//
// Every constructor first allocates the two shared cells, so that a failing
// allocation there leaves nothing protected, and then builds the R value.

void r_object::init_cells(bool owns_protections) {
  // The destructor does not run for a constructor that throws, so the first cell has to be freed
  // here if the second allocation fails.
  release_flag = new bool(owns_protections);
  try {
    share_count = new unsigned int(1);
  } catch (...) {
    delete release_flag;
    throw;
  }
}

// With the flag false and a count of 0, release() never unprotects for this handle. Whoever
// supplies x must keep it reachable for as long as the handle is used.
r_object::r_object(SEXP x) {
  init_cells(false);
  sexp = x;
}

r_object::r_object(int x) {
  init_cells(true);
  sexp = protected_int_vector(&x, 1);
  // Must equal the number of protections the builder left behind. Too high a count would pop
  // entries that belong to others, and too low a count would leave entries on R's stack. The same
  // holds for each constructor below.
  protect_count = 1;
}

r_object::r_object(unsigned int x) {
  init_cells(true);
  sexp = protected_int_vector(&x, 1);
  protect_count = 1;
}

r_object::r_object(double x) {
  init_cells(true);
  sexp = protected_double_vector(&x, 1);
  protect_count = 1;
}

r_object::r_object(arma::Col<int> const& x) {
  init_cells(true);
  sexp = protected_int_vector(x.memptr(), static_cast<R_xlen_t>(x.n_elem));
  protect_count = 1;
}

r_object::r_object(std::vector<int> const& x) {
  init_cells(true);
  sexp = protected_int_vector(x.data(), static_cast<R_xlen_t>(x.size()));
  protect_count = 1;
}

r_object::r_object(arma::Col<unsigned int> const& x) {
  init_cells(true);
  sexp = protected_int_vector(x.memptr(), static_cast<R_xlen_t>(x.n_elem));
  protect_count = 1;
}

r_object::r_object(arma::Col<char> const& x) {
  init_cells(true);
  sexp = protected_int_vector(x.memptr(), static_cast<R_xlen_t>(x.n_elem));
  protect_count = 1;
}

r_object::r_object(arma::Col<double> const& x) {
  init_cells(true);
  sexp = protected_double_vector(x.memptr(), static_cast<R_xlen_t>(x.n_elem));
  protect_count = 1;
}

r_object::r_object(arma::Mat<int> const& x) {
  init_cells(true);
  sexp = protected_matrix(x);
  // One protection for the dims and one for the data, both left in place by protected_matrix.
  protect_count = 2;
}

r_object::r_object(arma::Mat<double> const& x) {
  init_cells(true);
  sexp = protected_matrix(x);
  protect_count = 2;
}

r_object::r_object(arma::field<arma::Col<char>> const& x) {
  init_cells(true);
  sexp = protected_field_list(x);
  // Stays 1 whatever the number of elements, since each element handle has already popped its own
  // protections.
  protect_count = 1;
}

r_object::r_object(arma::field<arma::Col<double>> const& x) {
  init_cells(true);
  sexp = protected_field_list(x);
  protect_count = 1;
}

r_object::r_object(arma::field<arma::Col<int>> const& x) {
  init_cells(true);
  sexp = protected_field_list(x);
  protect_count = 1;
}

r_object::r_object(arma::field<arma::Col<unsigned int>> const& x) {
  init_cells(true);
  sexp = protected_field_list(x);
  protect_count = 1;
}

r_object::r_object(arma::field<arma::field<arma::Col<char>>> const& x) {
  init_cells(true);
  sexp = protected_field_list(x);
  protect_count = 1;
}

r_object::r_object(arma::field<arma::field<arma::Col<unsigned int>>> const& x) {
  init_cells(true);
  sexp = protected_field_list(x);
  protect_count = 1;
}

// The values' protections were all made before the list's own two, so the
// list can answer for all of them and release them at once.
r_object::r_object(r_list const& x) {
  init_cells(true);
  R_xlen_t const n = static_cast<R_xlen_t>(x.objects.size());
  // Both vectors must be protected before the loop, because Rf_mkChar can allocate on each pass.
  sexp = Rf_protect(Rf_allocVector(VECSXP, n));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, n));
  protect_count = 2;
  for (R_xlen_t i = 0; i < n; ++i) {
    // This copy shares its cells with the handle in x.objects, so clearing the flag through it
    // also stops that handle from unprotecting. With a double (1 protection) and a matrix (2)
    // attached, the count ends at 2 + 1 + 2 = 5; attaching the same matrix again adds nothing.
    r_object value(x.objects[static_cast<size_t>(i)]);
    // A value attached twice shares one set of protections: take it once.
    if (*value.release_flag) protect_count += value.takeover_protection();
    SET_VECTOR_ELT(sexp, i, value.get_sexp());
    SET_STRING_ELT(names, i, Rf_mkChar(x.names[static_cast<size_t>(i)].c_str()));
  }
  Rf_setAttrib(sexp, R_NamesSymbol, names);
}

// A copy adds no protection. It shares both cells and takes its own copy of the count, so
// whichever handle goes last knows how many entries to pop.
r_object::r_object(r_object const& other)
    : sexp(other.sexp),
      protect_count(other.protect_count),
      release_flag(other.release_flag),
      share_count(other.share_count) {
  ++*share_count;
}

r_object& r_object::operator=(r_object const& other) {
  if (this == &other || share_count == other.share_count) {
    // Same share (including self-assignment): nothing to release.
    sexp = other.sexp;
    // The count is stored per handle and takeover_protection() zeroes it in one handle only, so it
    // is copied even when the cells are already shared.
    protect_count = other.protect_count;
    return *this;
  }
  // The two handles have separate cells at this point, so giving up the old share cannot free the
  // cells of other.
  release();
  sexp = other.sexp;
  protect_count = other.protect_count;
  release_flag = other.release_flag;
  share_count = other.share_count;
  ++*share_count;
  return *this;
}

r_object::~r_object() { release(); }

// Only the last handle of a share reaches the unprotect. Rf_unprotect pops the topmost entries
// whoever pushed them, so owning handles must end in the reverse order of their construction.
void r_object::release() {
  if (*share_count > 1) {
    --*share_count;
    return;
  }
  // Read before the cell is deleted, as the decision to unprotect comes last.
  bool const owns_protections = *release_flag;
  delete release_flag;
  delete share_count;
  release_flag = nullptr;
  share_count = nullptr;
  if (owns_protections && protect_count > 0) Rf_unprotect(static_cast<int>(protect_count));
}

// Clearing the shared flag disarms all copies at once, although the others keep their old count. A
// caller that may meet several copies must therefore test the flag first, as the r_list
// constructor does, or it would add the same protections twice.
unsigned int r_object::takeover_protection() {
  *release_flag = false;
  unsigned int const count = protect_count;
  protect_count = 0;
  return count;
}

// --- r_list ---------------------------------------------------------------------

r_list::r_list(SEXP x) {
  require_vector(x, VECSXP, "a named list");
  R_xlen_t const n = Rf_xlength(x);
  // Returns before the names check, which is why an empty list needs no names.
  if (n == 0) return;
  SEXP list_names = Rf_getAttrib(x, R_NamesSymbol);
  // Rf_getAttrib gives R_NilValue when there are no names, and that fails the type test.
  require(TYPEOF(list_names) == STRSXP && Rf_xlength(list_names) == n,
          "a named list (the list has no names)");
  objects.reserve(static_cast<size_t>(n));
  names.reserve(static_cast<size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    // These handles own no protections, so the R list x must stay reachable while this object is
    // in use.
    attach(r_object(VECTOR_ELT(x, i)), r_string(STRING_ELT(list_names, i)));
  }
}

// The stored copy joins the share, so the value's protections outlast the caller's own handle.
// Both vectors grow together, and position i must mean the same entry in each.
void r_list::attach(r_object const& value, std::string const& name) {
  objects.push_back(value);
  names.push_back(name);
}

// Scans from the front, so with duplicate names the earliest entry wins.
int r_list::get_index(std::string const& name) const {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// --- get_value -----------------------------------------------------------------

template <>
double get_value<double>(SEXP x) {
  require_nonempty_vector(x, REALSXP, k_double_scalar);
  return REAL(x)[0];
}

template <>
int get_value<int>(SEXP x) {
  require_nonempty_vector(x, INTSXP, k_integer_scalar);
  return INTEGER(x)[0];
}

template <>
unsigned int get_value<unsigned int>(SEXP x) {
  require_nonempty_vector(x, INTSXP, k_integer_scalar);
  // Keeps the bits, the reverse of bit_pattern; an NA integer therefore reads as 2147483648.
  int const value = INTEGER(x)[0];
  unsigned int result;
  std::memcpy(&result, &value, sizeof result);
  return result;
}

template <>
bool get_value<bool>(SEXP x) {
  require_nonempty_vector(x, LGLSXP, k_logical_scalar);
  return LOGICAL(x)[0] != 0;  // NA is non-zero and reads as true
}

template <>
std::string get_value<std::string>(SEXP x) {
  require_nonempty_vector(x, STRSXP, k_string_scalar);
  return r_string(STRING_ELT(x, 0));
}

template <>
arma::Col<double> get_value<arma::Col<double>>(SEXP x) {
  require_vector(x, REALSXP, "a double (numeric) vector");
  arma::uword const n = static_cast<arma::uword>(Rf_xlength(x));
  arma::Col<double> result(n);
  if (n > 0) std::memcpy(result.memptr(), REAL(x), n * sizeof(double));
  return result;
}

template <>
arma::Col<int> get_value<arma::Col<int>>(SEXP x) {
  require_vector(x, INTSXP, "an integer vector");
  arma::uword const n = static_cast<arma::uword>(Rf_xlength(x));
  arma::Col<int> result(n);
  if (n > 0) std::memcpy(result.memptr(), INTEGER(x), n * sizeof(int));
  return result;
}

template <>
arma::Col<unsigned int> get_value<arma::Col<unsigned int>>(SEXP x) {
  require_vector(x, INTSXP, "an integer vector");
  arma::uword const n = static_cast<arma::uword>(Rf_xlength(x));
  arma::Col<unsigned int> result(n);
  int const* in = INTEGER(x);
  // Unlike the scalar getter, this clamps: 3, -1, NA becomes 3, 0, 0, because R stores an integer
  // NA as the smallest int.
  for (arma::uword i = 0; i < n; ++i) result[i] = in[i] < 0 ? 0u : static_cast<unsigned int>(in[i]);
  return result;
}

template <>
arma::Mat<double> get_value<arma::Mat<double>>(SEXP x) {
  char const* const expected =
      "a double (numeric) matrix with a \"dim\" attribute of two dimensions";
  require_vector(x, REALSXP, expected);
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  // A plain vector has no dims, so the attribute is R_NilValue and is refused here.
  require(TYPEOF(dim) == INTSXP && Rf_xlength(dim) == 2, expected);
  int const n_rows = INTEGER(dim)[0];
  int const n_cols = INTEGER(dim)[1];
  // The product is taken in R_xlen_t because two int dimensions can overflow an int, as 50000 *
  // 50000 does. Its match with the length keeps the copy below inside x.
  require(n_rows >= 0 && n_cols >= 0 && static_cast<R_xlen_t>(n_rows) * n_cols == Rf_xlength(x),
          expected);
  arma::Mat<double> result(static_cast<arma::uword>(n_rows), static_cast<arma::uword>(n_cols));
  if (result.n_elem > 0) std::memcpy(result.memptr(), REAL(x), result.n_elem * sizeof(double));
  return result;
}

// --- get_field -----------------------------------------------------------------

template <typename T>
arma::field<T> get_field(SEXP x) {
  // Only the outer list is checked here. Each element goes through get_value<T>, so one element of
  // the wrong type makes the whole call throw.
  require_vector(x, VECSXP, "a list");
  arma::uword const n = static_cast<arma::uword>(Rf_xlength(x));
  arma::field<T> result(n);
  for (arma::uword i = 0; i < n; ++i)
    result(i) = get_value<T>(VECTOR_ELT(x, static_cast<R_xlen_t>(i)));
  return result;
}

// The template body lives in this source file, so other sources can link only against the
// instances named here. A new element type needs its own line.
template arma::field<arma::Col<double>> get_field<arma::Col<double>>(SEXP);
template arma::field<arma::Mat<double>> get_field<arma::Mat<double>>(SEXP);
template arma::field<std::string> get_field<std::string>(SEXP);

// --- get_config_value ----------------------------------------------------------

namespace {

// Picks the getter from the requested type: fields go to get_field, all else to get_value. A
// struct is used because function templates cannot be partially specialised.
template <typename T>
struct config_reader {
  static T read(SEXP x) { return get_value<T>(x); }
};

template <typename U>
struct config_reader<arma::field<U>> {
  static arma::field<U> read(SEXP x) { return get_field<U>(x); }
};

}  // namespace

template <typename T>
T get_config_value(r_list const& list, std::string const& name) {
  int const index = list.get_index(name);
  // An absent key and a malformed value stay distinguishable: this is a std::domain_error, while
  // the getters throw std::invalid_argument.
  if (index < 0) throw std::domain_error("Missing configuration parameter : " + name);
  return config_reader<T>::read(list.objects[static_cast<size_t>(index)].get_sexp());
}

// The setting types that callers can ask for; another type needs an instance here as well as a
// matching getter.
template unsigned int get_config_value<unsigned int>(r_list const&, std::string const&);
template double get_config_value<double>(r_list const&, std::string const&);
template int get_config_value<int>(r_list const&, std::string const&);
template bool get_config_value<bool>(r_list const&, std::string const&);
template std::string get_config_value<std::string>(r_list const&, std::string const&);
template arma::field<arma::Col<double>> get_config_value<arma::field<arma::Col<double>>>(
    r_list const&, std::string const&);
template arma::field<arma::Mat<double>> get_config_value<arma::field<arma::Mat<double>>>(
    r_list const&, std::string const&);
