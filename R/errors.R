# Errors about one element of a vector: the message names the element by its
# 1-based index and, when it has one, its name; the condition has class
# `wendlepath_error` and carries the index.

element_label <- function(names, i) {
  name <- if (is.null(names)) NA_character_ else names[i]
  if (is.na(name) || name == "") {
    sprintf("element %s", format(i, scientific = FALSE))
  } else {
    sprintf("element %s ('%s')", format(i, scientific = FALSE), name)
  }
}

stop_wendlepath <- function(message, index = NA_real_, call = NULL) {
  stop(structure(
    class = c("wendlepath_error", "error", "condition"),
    list(message = message, call = call, index = index)
  ))
}
