#' @keywords internal
#' @useDynLib wendlepath, .registration = TRUE
"_PACKAGE"
