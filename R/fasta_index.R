# The one reader of a FASTA file's ".fai" index.

# Sequence lengths by name from the FASTA file's ".fai" index, or NULL when
# there is no index yet (the library builds it on first use) or it cannot be
# read.
fasta_lengths <- function(fasta, fasta_arg = "ref") {
  fai <- index_path(fasta, ".fai")
  kind <- file_kind(fai)
  if (kind == "missing") return(NULL)
  refuse_special_file(kind, fai, fasta_arg, "has the index")
  index <- tryCatch(utils::read.delim(fai, header = FALSE, colClasses = "character",
                                      quote = ""),
                    error = function(e) NULL)
  if (is.null(index) || ncol(index) < 2L) return(NULL)
  stats::setNames(suppressWarnings(as.numeric(index[[2]])), index[[1]])
}

# Sequence names and lengths of a FASTA index; builds the index when missing
# (with Rsamtools, which the genome fit needs anyway).
fasta_sequences <- function(fasta) {
  if (file_kind(index_path(fasta, ".fai")) == "missing") Rsamtools::indexFa(data_path(fasta))
  fasta_lengths(fasta)
}
