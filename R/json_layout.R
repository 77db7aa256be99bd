#' The layout of a service's JSON answer, named by JSON Pointers
#'
#' `compressed_json_layout()` says where a service's answer keeps its
#' features, their geometries and attributes, and the envelope's fields,
#' each by a JSON Pointer (RFC 6901: `"/data/items"` is the member `items`
#' of the member `data`; `~1` stands for `/` and `~0` for `~` in a key).
#' [read_compressed_json()] reads, and [write_compressed_json()] writes,
#' exactly that layout; the default is the package's own envelope.
#'
#' `features` is found from the root of the answer; `geometry`,
#' `attributes`, `part_id` and `ring_id` from each feature; `crs`,
#' `geometry_type`, `scale`, `value_scale` and `columns` from the root. A
#' pointer goes through objects only: one that meets another value (an
#' array, a string) on its way is an error of class
#' `wendlepath_json_error` whose `field` is the pointer; `null` on its way
#' is nothing there. The array of features must be found; a feature
#' without a geometry is a null feature, and any envelope field may be
#' absent. `NULL` leaves a field out of the layout (it is neither read nor
#' written).
#'
#' `attributes` are the objects whose members are the columns: `""` is the
#' feature itself, less its members that start a pointer of the layout
#' (so its geometry and ids are not attributes). A name met in two of
#' them in one feature is an error naming both pointers. The writer
#' writes every column into the first.
#'
#' @param features The array of features, from the root; it cannot be the
#'   root itself.
#' @param geometry A feature's geometry: a string, an array of strings,
#'   `null` or `[]`, as [read_compressed_json()] describes.
#' @param attributes One or more objects of attributes (a character
#'   vector), or `NULL` for none.
#' @param part_id,ring_id The ids of a feature's strings.
#' @param crs The crs: text, a number (an EPSG code), or `null`.
#' @param geometry_type,scale,value_scale,columns The envelope's geometry
#'   type, scales and declared column types.
#' @param geometry_types `NULL`, or a named character vector whose names are
#'   the service's names of geometry types and whose values the package's
#'   (`c(line = "linestring", area = "polygon")`). A name not in it is read
#'   as the package's own; writing needs exactly one name for the type
#'   written.
#' @return A layout, of class `wendlepath_json_layout`.
#' @seealso [read_compressed_json()], [write_compressed_json()]
#' @export
#' @examples
#' layout <- compressed_json_layout(
#'   features = "/data/items", geometry = "/shape/text",
#'   attributes = c("/props", "/meta"), crs = "/info/srs/code",
#'   geometry_type = "/info/kind", geometry_types = c(line = "linestring")
#' )
#' answer <- '{"info": {"srs": {"code": 4326}, "kind": "line"},
#'   "data": {"items": [
#'     {"props": {"name": "a"}, "meta": {"n": 1}, "shape": {"text": "+a+1+2+3+4"}}
#'   ]}}'
#' read_compressed_json(answer, layout = layout, as = "data.frame")
compressed_json_layout <- function(features = "/features", geometry = "/geometry",
                                   attributes = "", part_id = "/part_id",
                                   ring_id = "/ring_id", crs = "/crs",
                                   geometry_type = "/geometryType", scale = "/scale",
                                   value_scale = "/valueScale", columns = "/columns",
                                   geometry_types = NULL) {
  one <- list(features = features, crs = crs, geometry_type = geometry_type, scale = scale,
              value_scale = value_scale, columns = columns, geometry = geometry,
              part_id = part_id, ring_id = ring_id)
  for (role in names(one)) {
    pointer <- one[[role]]
    if (is.null(pointer)) next
    if (!is.character(pointer) || length(pointer) != 1 || is.na(pointer)) {
      stop_argument("`", role, "` must be one JSON Pointer (a string) or NULL")
    }
  }
  if (is.null(features)) stop_argument("`features` must be one JSON Pointer: the answer has features")
  if (!is.null(attributes) && (!is.character(attributes) || anyNA(attributes))) {
    stop_argument("`attributes` must be JSON Pointers (a character vector) or NULL")
  }
  one <- one[!vapply(one, is.null, TRUE)]
  pointers <- c(unlist(one), stats::setNames(as.character(attributes), rep("attributes", length(attributes))))
  check_text(pointers, "A pointer of the layout")
  pointers <- enc2utf8(pointers)
  keys <- lapply(pointers, function(pointer) pointer_keys(pointer))
  root <- names(pointers) %in% c("features", "crs", "geometry_type", "scale", "value_scale", "columns")
  for (scope in list(which(root), which(!root))) {
    for (i in scope) {
      if (length(keys[[i]]) == 0 && names(pointers)[i] != "attributes") {
        stop_argument("`", names(pointers)[i], "` cannot be \"\", the whole ",
                      if (root[i]) "answer" else "feature")
      }
      for (j in scope[scope < i]) {
        outer <- if (length(keys[[j]]) <= length(keys[[i]])) j else i
        inner <- if (outer == j) i else j
        if (identical(keys[[inner]][seq_along(keys[[outer]])], keys[[outer]]) &&
            (length(keys[[outer]]) == length(keys[[inner]]) || names(pointers)[outer] != "attributes")) {
          stop_argument("The layout's `", names(pointers)[inner], "` (\"", pointers[[inner]],
                        "\") ", if (length(keys[[outer]]) == length(keys[[inner]])) "is" else "is inside",
                        " its `", names(pointers)[outer], "` (\"", pointers[[outer]], "\")")
        }
      }
    }
    if (length(scope) > 64) stop_argument("A layout holds at most 64 pointers from the root and 64 from a feature")
  }
  if (!is.null(geometry_types)) {
    if (!is.character(geometry_types) || is.null(names(geometry_types)) ||
        anyNA(geometry_types) || anyNA(names(geometry_types)) || any(!nzchar(names(geometry_types))) ||
        anyDuplicated(names(geometry_types))) {
      stop_argument("`geometry_types` must be a character vector named by the service's ",
                    "names of geometry types, each name once")
    }
    bad <- setdiff(geometry_types, feature_types)
    if (length(bad) > 0) {
      stop_argument("`geometry_types` maps to \"", bad[1], "\", which is not one of ",
                    paste0("\"", feature_types, "\"", collapse = ", "))
    }
  }
  structure(list(pointers = pointers, geometry_types = geometry_types),
            class = "wendlepath_json_layout")
}

#' @export
print.wendlepath_json_layout <- function(x, ...) {
  cat("<wendlepath_json_layout>\n")
  pointers <- x$pointers
  cat(paste0("  ", format(names(pointers)), " ", ifelse(nzchar(pointers), pointers, "\"\""), "\n"),
      sep = "")
  if (!is.null(x$geometry_types)) {
    cat(paste0("  geometry type \"", names(x$geometry_types), "\" is ", x$geometry_types, "\n"),
        sep = "")
  }
  invisible(x)
}

# The keys of a JSON Pointer, unescaped; an error for text that is not one.
pointer_keys <- function(pointer) {
  if (!nzchar(pointer)) return(character())
  if (!startsWith(pointer, "/") || grepl("~([^01]|$)", pointer)) {
    stop_argument("\"", pointer, "\" is not a JSON Pointer (\"\", or \"/\" before each key, ",
                  "with \"~0\" for \"~\" and \"~1\" for \"/\")")
  }
  keys <- strsplit(substring(pointer, 2), "/", fixed = TRUE)[[1]]
  if (endsWith(pointer, "/")) keys <- c(keys, "")
  if (length(keys) == 0) keys <- ""
  gsub("~0", "~", gsub("~1", "/", keys, fixed = TRUE), fixed = TRUE)
}

check_layout <- function(layout) {
  if (!inherits(layout, "wendlepath_json_layout")) {
    stop_argument("`layout` must be made by compressed_json_layout(), not ", describe_class(layout))
  }
  layout
}

# The layout's pointer of `role`, or NULL.
layout_pointer <- function(layout, role) {
  found <- layout$pointers[names(layout$pointers) == role]
  if (length(found) == 0) NULL else unname(found)
}

# The service's type name as the package's.
package_geometry_type <- function(layout, type) {
  mapped <- layout$geometry_types[names(layout$geometry_types) == type]
  if (length(mapped) == 1) unname(mapped) else type
}

# The package's type as the service's name: one name per type written.
service_geometry_type <- function(layout, type) {
  if (is.null(layout$geometry_types)) return(type)
  names <- names(layout$geometry_types)[layout$geometry_types == type]
  if (length(names) != 1) {
    stop_argument("The layout's `geometry_types` must name the type \"", type, "\" once ",
                  "to write it (it names it ", length(names), " times)")
  }
  names
}
