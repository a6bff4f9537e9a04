# The main job on the bundled example data (filled in with the fitting API).
cat("The main job arrives with the fitting driver; nothing to run yet.\n")
