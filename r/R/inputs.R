# The program's own inputs from the characters and the trees: the data file
# (names of any length; continuous characters first, then the discrete
# ones), the trees in Newick notation with every branch length to 17
# significant digits, the set of every character and their names.  The
# engine reads these texts as the program reads its files, so that
# threshold_files() writes what threshold_fit() runs.

engine_inputs <- function(trees, chars, sets, species, labels) {
  kinds <- vapply(chars, `[[`, "", "kind")
  order <- c(which(kinds == "continuous"), which(kinds == "discrete"))
  chars <- chars[order]
  kinds <- kinds[order]
  block <- function(which, cell) {
    if (length(which) == 0) return(character())
    cells <- vapply(chars[which], function(ch) cell(ch$values), character(length(labels)))
    cells <- matrix(cells, nrow = length(labels))
    c(paste(length(labels), length(which)),
      paste(labels, apply(cells, 1, paste, collapse = " ")))
  }
  number <- function(v) ifelse(is.na(v), "?", sprintf("%.17g", v))
  state <- function(v) ifelse(is.na(v), "?", as.character(v))
  data <- c(block(which(kinds == "continuous"), number),
            block(which(kinds == "discrete"), state))
  newick <- vapply(trees, function(t) {
    t$tip.label <- labels[match(t$tip.label, species)]
    t$node.label <- NULL
    ape::write.tree(t, digits = 17)
  }, "")
  list(data = paste0(paste(data, collapse = "\n"), "\n"),
       trees = paste0(paste(newick, collapse = "\n"), "\n"),
       sets = if (is.null(sets)) integer() else as.integer(sets[order]),
       names = vapply(chars, `[[`, "", "name"),
       states = lapply(chars, `[[`, "states"),
       continuous = any(kinds == "continuous"), discrete = any(kinds == "discrete"))
}

threshold_files <- function(tree, data, dir = ".", test = NULL, drop = FALSE) {
  p <- prepared(tree, data, test, drop)
  matched <- p$matched
  sets <- p$sets
  bad <- grepl("[][ \t\n'\"(),:;]", matched$species)
  if (any(bad))
    stop("these species names cannot be written to the program's files as they are: ",
         paste(utils::head(matched$species[bad], 10), collapse = ", "),
         " (blanks, quotes and ( ) [ ] , : ; are not allowed in a name)")
  inputs <- engine_inputs(matched$trees, p$chars, sets, matched$species, matched$species)
  if (!dir.exists(dir)) dir.create(dir, recursive = TRUE)
  writeLines(inputs$names, file.path(dir, "names.txt"))
  cat(inputs$data, file = file.path(dir, "infile"))
  cat(inputs$trees, file = file.path(dir, "intree"))
  if (!is.null(sets)) cat(paste(inputs$sets, collapse = ""), "\n", sep = "",
                          file = file.path(dir, "weights"))
  options <- c("--relaxed-names", "--names=names.txt",
               if (inputs$continuous) "--continuous" else "--no-continuous",
               if (inputs$discrete) "--discrete" else "--no-discrete",
               if (!is.null(sets)) "--test",
               if (length(matched$trees) > 1)
                 c("--schedule=trees", paste0("--trees=", length(matched$trees))))
  invisible(options)
}
