# Speed of each kernel relative to the byte reader (the scalar kernel), per
# dataset, from the CSV output of the native benchmark: for each repetition
# the scalar kernel's CPU time over the kernel's, then the median of these
# ratios over the repetitions.
BEGIN { FS = "," }
$1 ~ /^"BM_(scalar|generic|sse2|avx2)_/ && $1 !~ /_(mean|median|stddev|cv)"$/ && $4 != "" {
  name = $1
  gsub(/"/, "", name)
  sub(/^BM_/, "", name)
  kernel = substr(name, 1, index(name, "_") - 1)
  data = substr(name, index(name, "_") + 1)
  if (!(data in seen)) { seen[data] = 1; order[++datasets] = data }
  run = ++runs[kernel, data]
  cpu[kernel, data, run] = $4
}
function median(values, n,    i, j, t) {
  for (i = 2; i <= n; ++i)
    for (j = i; j > 1 && values[j - 1] > values[j]; --j) { t = values[j]; values[j] = values[j - 1]; values[j - 1] = t }
  return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
}
END {
  split("generic sse2 avx2", kernels, " ")
  printf "speed relative to the byte reader (scalar kernel), median of ratios:\n"
  printf "  %-14s %8s %8s %8s\n", "dataset", "generic", "sse2", "avx2"
  for (d = 1; d <= datasets; ++d) {
    data = order[d]
    line = sprintf("  %-14s", data)
    for (k = 1; k <= 3; ++k) {
      kernel = kernels[k]
      n = runs[kernel, data] < runs["scalar", data] ? runs[kernel, data] : runs["scalar", data]
      if (n == 0) { line = line sprintf(" %8s", "-"); continue }
      delete ratios
      for (r = 1; r <= n; ++r) ratios[r] = cpu["scalar", data, r] / cpu[kernel, data, r]
      line = line sprintf(" %8.2f", median(ratios, n))
    }
    print line
  }
}
