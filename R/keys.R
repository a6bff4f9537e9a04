# Numeric keys that join a group number (chunk, chain, sequence) and a 0-based
# position into one double, for grouping with match() and rowsum(). Positions
# lie below 2^31, so group * 2^32 + position is unique, and exact in double
# precision while the group stays below 2^21.
position_key_span <- 2^32

# With the strand (0 or 1) as well: group * 2^33 + position * 2 + strand.
strand_key_span <- 2 * position_key_span

position_key <- function(group, position) group * position_key_span + position

strand_position_key <- function(group, position, strand) {
  group * strand_key_span + position * 2 + strand
}
