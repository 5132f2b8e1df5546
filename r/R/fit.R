# threshold_fit(): the data frame and the tree(s) into the program's own
# inputs, the engine run on them in this process, and its results as an
# object of class "ondrel_fit".

threshold_fit <- function(tree, data, test = NULL, converge = TRUE, seed,
                          tolerance = 0.01, bootstrap = 0, threads = 1,
                          drop = FALSE) {
  call <- match.call()
  p <- prepared(tree, data, test, drop)
  matched <- p$matched
  check_count(bootstrap, "bootstrap", 0)
  check_count(threads, "threads", 1)
  if (!is.numeric(tolerance) || length(tolerance) != 1 || !is.finite(tolerance) ||
      tolerance <= 0)
    stop("tolerance must be a number above 0")
  if (!is.logical(converge) || length(converge) != 1 || is.na(converge))
    stop("converge must be TRUE or FALSE")
  if (missing(seed)) seed <- 2 * sample.int(2^30, 1) - 1
  check_seed(seed)
  inputs <- engine_inputs(matched$trees, p$chars, p$sets, matched$species,
                          paste0("s", seq_along(matched$species)))
  settings <- list(continuous = inputs$continuous, discrete = inputs$discrete,
                   converge = converge || bootstrap > 0, tolerance = tolerance,
                   bootstrap = as.integer(bootstrap))
  got <- tryCatch(
    .Call(ondrel_fit_engine, inputs$data, inputs$trees, length(matched$trees),
          settings, inputs$sets, inputs$names, as.numeric(seed),
          as.integer(if (threads > 1) threads else 0)),
    error = function(e) stop(named_species(conditionMessage(e), matched$species), call. = FALSE))
  for (w in got$warnings) warning(clean_warning(w), call. = FALSE)
  ntrees <- length(got$cases)
  fits <- lapply(seq_len(ntrees), function(k) {
    fit <- fit_object(got$cases[[k]], inputs, call, seed, matched, k, ntrees)
    for (w in fit$warnings) warning(w, call. = FALSE)
    fit
  })
  if (!inherits(tree, "multiPhylo")) return(fits[[1]])
  names(fits) <- names(tree)
  fits
}

# The trees, the characters of the species in both, and the set of every
# character with the test.
prepared <- function(tree, data, test, drop) {
  trees <- tree_list(tree)
  chars <- characters_of(data)
  matched <- match_species(trees, rownames_of(data), drop)
  chars <- lapply(chars, function(ch) {
    ch$values <- ch$values[matched$rows]
    ch
  })
  list(matched = matched, chars = chars,
       sets = test_sets(test, vapply(chars, `[[`, "", "name")))
}

tree_list <- function(tree) {
  trees <- if (inherits(tree, "multiPhylo")) unclass(tree)
           else if (inherits(tree, "phylo")) list(tree)
           else stop("tree must be a phylo or a multiPhylo object (package ape)")
  if (length(trees) == 0) stop("tree holds no trees")
  for (k in seq_along(trees)) {
    t <- trees[[k]]
    if (is.null(t$edge.length))
      stop(tree_label(k, length(trees)), "has no branch lengths")
    if (anyDuplicated(t$tip.label))
      stop(tree_label(k, length(trees)), "has more than one tip named ",
           paste(unique(t$tip.label[duplicated(t$tip.label)]), collapse = ", "))
  }
  trees
}

tree_label <- function(k, n) if (n == 1) "the tree " else paste0("tree ", k, " ")

rownames_of <- function(data) {
  rn <- rownames(data)
  automatic <- is.data.frame(data) && .row_names_info(data) < 0
  if (is.null(rn) || automatic)
    stop("the rows of data must be named by species (row names)")
  if (anyDuplicated(rn))
    stop("more than one row of data is named ",
         paste(unique(rn[duplicated(rn)]), collapse = ", "))
  rn
}

# The characters of the data, each a list of its name, kind ("continuous" or
# "discrete"), values (numbers, or states from 0 with NA missing) and states.
characters_of <- function(data) {
  if (is.matrix(data)) data <- as.data.frame(data, stringsAsFactors = FALSE)
  if (!is.data.frame(data)) stop("data must be a data frame or a matrix")
  if (ncol(data) == 0) stop("data holds no characters (columns)")
  cols <- names(data)
  if (is.null(cols) || any(is.na(cols) | cols == "") || anyDuplicated(cols))
    stop("the columns of data must have names, each its own")
  lapply(cols, function(name) character_of(data[[name]], name))
}

character_of <- function(x, name) {
  if (is.numeric(x)) {
    if (any(is.infinite(x) | is.nan(x)))
      stop("column ", name, " holds values that are not finite")
    return(list(name = name, kind = "continuous", values = as.numeric(x)))
  }
  if (is.logical(x)) x <- factor(x, levels = c(FALSE, TRUE))
  else if (is.character(x)) x <- factor(x)
  if (!is.factor(x))
    stop("column ", name, " is neither numeric (a continuous character) nor a factor, ",
         "logical or character vector (a discrete character)")
  k <- nlevels(x)
  if (k > 2 && !is.ordered(x))
    stop("column ", name, " is a factor of ", k, " levels (",
         paste(levels(x), collapse = ", "), "); a character of more than two states ",
         "must be an ordered factor, its levels in the order of the states")
  if (k > 10)
    stop("column ", name, " has ", k, " levels; a character has at most 10 states")
  list(name = name, kind = "discrete", values = as.integer(x) - 1L, states = levels(x))
}

# The species of the data and of every tree matched by name: the rows of the
# data kept (in their order), and every tree with only those species.
match_species <- function(trees, species, drop) {
  intrees <- Reduce(intersect, lapply(trees, `[[`, "tip.label"))
  alltips <- unique(unlist(lapply(trees, `[[`, "tip.label")))
  nodata <- setdiff(alltips, species)
  notree <- setdiff(species, intrees)
  if ((length(nodata) > 0 || length(notree) > 0) && !drop)
    stop(mismatch_text(nodata, notree), "\n(drop = TRUE leaves them out)")
  if (length(nodata) > 0 || length(notree) > 0)
    message(mismatch_text(nodata, notree), "; left out")
  rows <- which(species %in% intrees)
  keep <- species[rows]
  if (length(keep) < 3) stop("fewer than 3 species are in both the tree and the data")
  trees <- lapply(trees, function(t) {
    gone <- setdiff(t$tip.label, keep)
    if (length(gone) > 0) t <- ape::drop.tip(t, gone)
    t
  })
  list(trees = trees, rows = rows, species = keep, dropped = union(nodata, notree))
}

mismatch_text <- function(nodata, notree) {
  some <- function(x) {
    shown <- paste(utils::head(x, 10), collapse = ", ")
    if (length(x) > 10) paste0(shown, " and ", length(x) - 10, " more") else shown
  }
  parts <- c(if (length(nodata) > 0)
               paste0(length(nodata), " species in the tree but not in the data: ", some(nodata)),
             if (length(notree) > 0)
               paste0(length(notree), " species in the data but not in the tree",
                      ": ", some(notree)))
  paste(parts, collapse = "; ")
}

# The set of every character (0, 1, ...) from a list of sets of column names.
test_sets <- function(test, names) {
  if (is.null(test)) return(NULL)
  if (!is.list(test) || length(test) < 2 ||
      !all(vapply(test, is.character, TRUE)))
    stop("test must be a list of two (or more) character vectors of column names")
  listed <- unlist(test)
  unknown <- setdiff(listed, names)
  if (length(unknown) > 0)
    stop("test names columns that data does not have: ", paste(unknown, collapse = ", "))
  twice <- unique(listed[duplicated(listed)])
  if (length(twice) > 0)
    stop("test puts columns in more than one set: ", paste(twice, collapse = ", "))
  missing <- setdiff(names, listed)
  if (length(missing) > 0)
    stop("test puts these columns in no set: ", paste(missing, collapse = ", "),
         " (every character must be in one of the sets)")
  set <- integer(length(names))
  for (k in seq_along(test)) set[names %in% test[[k]]] <- k - 1L
  set
}

check_count <- function(x, what, least) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || x != round(x) || x < least)
    stop(what, " must be a whole number, ", least, " or more")
}

check_seed <- function(seed) {
  if (!is.numeric(seed) || length(seed) != 1 || !is.finite(seed) || seed != round(seed) ||
      seed <= 0 || seed %% 2 != 1 || seed > 2^31 - 1)
    stop("seed must be an odd positive whole number (below 2^31)")
}

# The engine's message with the species it names by number ("species 2") or
# by the name it was given ("s2") named as in the data.
named_species <- function(text, species) {
  name <- function(k) {
    k <- as.integer(k)
    ifelse(k >= 1 & k <= length(species), species[pmin(pmax(k, 1), length(species))], NA)
  }
  swap <- function(text, pattern, make) {
    m <- gregexpr(pattern, text, perl = TRUE)[[1]]
    if (m[1] < 0) return(text)
    hits <- regmatches(text, list(m))[[1]]
    k <- sub(pattern, "\\1", hits, perl = TRUE)
    shown <- ifelse(is.na(name(k)), hits, make(hits, name(k)))
    regmatches(text, list(m)) <- list(shown)
    text
  }
  text <- swap(text, "\\bs([0-9]+)\\b", function(hit, n) n)
  swap(text, "species ([0-9]+)", function(hit, n) paste0(hit, " (", n, ")"))
}

# A tree reader's warning as one line.
clean_warning <- function(w) gsub("\\s+", " ", trimws(w))
