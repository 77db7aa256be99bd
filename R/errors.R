# Conditions of the package. Every problem with one element of a vector is
# raised by stop_element() or reported by warn_element_problems(), whether
# the R code or the native code found it: the message names the element by
# its 1-based index and, when it has one, its name, and the condition has
# class `wendlepath_error` (or `wendlepath_warning`) and carries the index.
# Errors about an argument come from stop_argument().

element_label <- function(names, i) {
  name <- if (is.null(names)) rep(NA_character_, length(i)) else names[i]
  position <- vapply(i, format, "", scientific = FALSE)
  ifelse(is.na(name) | name == "", sprintf("element %s", position),
         sprintf("element %s ('%s')", position, name))
}

# `index` is 1-based; `parent` is the condition this one explains, if any.
# The condition keeps the message without the element as `problem`.
stop_element <- function(index, message, names = NULL, parent = NULL) {
  stop(structure(
    class = c("wendlepath_error", "error", "condition"),
    list(message = paste(message, "in", element_label(names, index)), call = NULL,
         index = index, problem = message, parent = parent)
  ))
}

stop_argument <- function(...) {
  stop(structure(
    class = c("wendlepath_argument_error", "wendlepath_error", "error", "condition"),
    list(message = paste0(...), call = NULL)
  ))
}

# The one warning of a call whose elements had problems, from the native
# report: list(lenient count, indices, messages, null count, indices,
# messages), the indices those of the first few. Elements of the first kind
# were read as the lenient reading reads them; of the second, refused and
# made null.
warn_element_problems <- function(report, names, vector_label = "`x`") {
  if (is.null(report)) {
    return(invisible())
  }
  describe <- function(count, index, message, what) {
    if (count == 0) {
      return(NULL)
    }
    shown <- paste0(element_label(names, index), ": ", message, collapse = "; ")
    more <- count - length(index)
    paste0(
      format(count, scientific = FALSE), if (count == 1) " element" else " elements",
      " of ", vector_label, if (count == 1) " is " else " are ", what, ": ", shown,
      if (more > 0) sprintf("; and %s more", format(more, scientific = FALSE)), "."
    )
  }
  lenient <- describe(report$lenient_count, report$lenient_index, report$lenient_message,
                      "not text that a compressed geometry writer produces and read leniently")
  null <- describe(report$null_count, report$null_index, report$null_message,
                   "refused and read as NULL")
  warning(structure(
    class = c("wendlepath_warning", "warning", "condition"),
    list(
      message = paste(c(lenient, null, if (is.null(lenient)) {
        "See compressed_geometry_problems() for every string and its problem."
      } else {
        paste("See compressed_geometry_problems();",
              "`strict = TRUE` refuses such text, `warn = FALSE` silences this warning.")
      }), collapse = "\n"),
      call = NULL,
      index = c(report$lenient_index, report$null_index),
      count = c(lenient = report$lenient_count, null = report$null_count)
    )
  ))
}

# The one error of a JSON answer that can't be read: `problem` says what,
# and the place it was found, each 1-based and NA where unknown, is kept in
# the condition's fields and makes the rest of the message. `pages`, the
# number of pages read, says whether the page is worth naming.
stop_json <- function(problem, byte = NA, line = NA, page = NA, feature = NA, field = NA,
                      pages = 1) {
  count <- function(x) format(x, scientific = FALSE)
  where <- c(
    if (!is.na(field)) sprintf("in field \"%s\"", field),
    if (!is.na(feature)) paste("in feature", count(feature)),
    if (!is.na(byte)) {
      paste0("at ", if (!is.na(page) && pages > 1) paste0("page ", count(page), ", "),
             "byte ", count(byte), if (!is.na(line)) paste0(" (line ", count(line), ")"))
    } else if (!is.na(page) && pages > 1) {
      paste("in page", count(page))
    }
  )
  stop(structure(
    class = c("wendlepath_json_error", "wendlepath_error", "error", "condition"),
    list(message = paste(c(problem, where), collapse = " "), call = NULL, problem = problem,
         byte = as.numeric(byte), line = as.numeric(line), page = as.numeric(page),
         feature = as.numeric(feature), field = as.character(field))
  ))
}

# Memory ran out where the native code asked for it: `what` it was doing.
stop_memory <- function(what) {
  stop(structure(
    class = c("wendlepath_memory_error", "wendlepath_error", "error", "condition"),
    list(message = paste0("Not enough memory to ", what), call = NULL)
  ))
}

# A value of column `name` (recorded as `recorded`) that its type refuses:
# `values[[row]]`, described as `what` or by describe_json_value(), then
# `after`. Raised by the native reader.
stop_column_value <- function(name, recorded, values, row, what = NULL, after = "") {
  stop_json(paste0("Column `", name, "` is recorded as ", recorded, " but holds ",
                   if (is.null(what)) describe_json_value(values, row) else what, after),
            feature = row, field = name)
}

# A value of a column read from JSON, as the error that refuses it names it.
describe_json_value <- function(values, row) {
  value <- values[[row]]
  shown <- function(text) if (nchar(text) > 40) paste0(substr(text, 1, 37), "...") else text
  if (inherits(values, "json")) {
    kind <- switch(substr(value, 1, 1), `[` = "an array", `{` = "an object", "")
    if (!nzchar(kind)) return(paste("the value", shown(value)))
    return(paste0(kind, " (", shown(value), ")"))
  }
  if (is.logical(value)) return(if (value) "true" else "false")
  if (is.numeric(value)) return(paste("the number", format(value, digits = 15)))
  paste0("the text \"", shown(value), "\"")
}

# The JSON reader's warning of integers past 2^53 kept as text, in the
# columns `names`.
warn_big_integers <- function(names) {
  warning(structure(
    class = c("wendlepath_warning", "warning", "condition"),
    list(message = paste0(
      "Integers beyond 2^53, which a double cannot hold exactly, kept as text in column",
      if (length(names) > 1) "s", " ", paste0("`", names, "`", collapse = ", ")
    ), call = NULL)
  ))
}

# The JSON reader's warning of `count` numbers beyond a double's range, the
# first in `column` and `feature`.
warn_infinite <- function(column, feature, count) {
  warning(structure(
    class = c("wendlepath_warning", "warning", "condition"),
    list(message = paste0(
      "A number beyond a double's range read as Inf or -Inf in column `", column,
      "` in feature ", format(feature, scientific = FALSE),
      if (count > 1) paste0(" (", format(count - 1, scientific = FALSE), " more in the answer)")
    ), call = NULL, column = column, feature = feature, count = count)
  ))
}
