# Makes the files of this folder as a user would in R (run from the
# repository's top: Rscript tests/data/rfiles/make.R).  The sunfish data and
# tree with whole species names holding a blank, written by write.table
# (quoted names and a header line of character names after each counts line)
# and ape's write.nexus (a TRANSLATE block); three trees as NEXUS and Newick.
library(ape)
src <- "tests/data/golden/sunfish_short/"
out <- "tests/data/"
t <- read.tree(paste0(src, "intree"))
d <- read.table(paste0(src, "infile"), skip = 1, nrows = 28, row.names = 1)
p <- read.table(paste0(src, "infile"), skip = 30, nrows = 28, row.names = 1,
                colClasses = c("character", "character"))
names(d) <- c("gape width", "buccal length")
names(p) <- "piscivory"
rownames(d) <- paste("Genus", rownames(d))
rownames(p) <- paste("Genus", rownames(p))
long <- t
long$tip.label <- paste("Genus", t$tip.label)
f <- paste0(out, "rfiles/infile")
cat(nrow(d), ncol(d), "\n", file = f)
suppressWarnings(write.table(d, file = f, append = TRUE))
cat(nrow(p), ncol(p), "\n", file = f, append = TRUE)
suppressWarnings(write.table(p, file = f, append = TRUE))
write.nexus(long, file = paste0(out, "rfiles/intree.nex"))
set.seed(7)
t2 <- t
t2$edge.length <- t$edge.length * 2
t3 <- t
t3$edge.length <- t$edge.length * runif(length(t$edge.length), 0.5, 1.5)
three <- c(t, t2, t3)
write.nexus(three, file = paste0(out, "trees/sunfish3_r.nex"))
write.tree(three, file = paste0(out, "trees/sunfish3_r.tre"))
