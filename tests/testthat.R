library(testthat)
library(wendlepath)

test_check("wendlepath")
