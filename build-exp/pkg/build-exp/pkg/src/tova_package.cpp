// Tova's sources live in the subsystem folders below src/ (host, sequence,
// model, optimizers, driver); src/Makevars compiles all of them into Tova.so.
// This file keeps src/ itself a source folder, as R's package checks expect.
