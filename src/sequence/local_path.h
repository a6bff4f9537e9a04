// Whether a file name given to htslib names a plain local file.
#ifndef TOVA_LOCAL_PATH_H
#define TOVA_LOCAL_PATH_H

#include <string>

// False for the names htslib opens through a scheme of its own: remote URLs
// (http, ftp, s3, ...) and the "file:", "data:" and "preload:" forms. The
// readers check plain local files (and their indexes) themselves before
// handing them to htslib, and leave the other names to htslib as they are.
bool is_plain_local_path(std::string const& name);

#endif
