# Run by tools/platforms under qemu-x86_64 with a processor model that lacks
# AVX2, with SIMDJSON_FORCE_IMPLEMENTATION=haswell: simdjson would use it
# and crash at its first AVX2 instruction, so a JSON read must refuse it,
# naming the variable. Writes "passed" or "failed" to RESULT (the exit
# status is not the verdict under qemu).
#   qemu-x86_64 -cpu MODEL .../exec/R --vanilla -s -f refused-simdjson.R --args RESULT
args <- commandArgs(trailingOnly = TRUE)
writeLines("failed", args[[1]])
library(wendlepath)
found <- wendlepath:::json_implementations()
stopifnot(identical(found$active, "haswell"), !"haswell" %in% found$available)
message <- tryCatch({
  read_compressed_json('{"features": []}', geometry_type = "point", as = "data.frame")
  "read"
}, wendlepath_argument_error = function(e) conditionMessage(e))
expected <- sprintf(paste("SIMDJSON_FORCE_IMPLEMENTATION is \"haswell\", which is not one of",
                          "simdjson's implementations on this processor (%s)"),
                    paste(found$available, collapse = ", "))
cat("forced haswell:", message, "\n")
writeLines(if (identical(message, expected)) "passed" else "failed", args[[1]])
