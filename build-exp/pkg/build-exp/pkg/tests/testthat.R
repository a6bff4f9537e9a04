library(testthat)
library(Tova)
test_check("Tova")
