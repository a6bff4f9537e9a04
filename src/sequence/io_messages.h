// What the readers say about failures of the system and of htslib: the text
// of an errno value, and htslib's own log turned off, since every failure of
// a read ends in an exception whose message the caller reports.
#ifndef TOVA_IO_MESSAGES_H
#define TOVA_IO_MESSAGES_H

#include <string>

// The system's text for the errno value `error` ("Too many open files").
std::string errno_text(int error);

// Turns htslib's log off ("[E::bam_read1] ..." lines on stderr), once for the
// process; safe to call from several threads.
void silence_htslib_log();

#endif
