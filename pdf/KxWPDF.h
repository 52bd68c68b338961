// The PDF module: text routines, file structure, stream filters and the standard
// security handler. The reader component builds on these.
#pragma once

#include "pdf/PDFFilters.h"
#include "pdf/PDFSecurity.h"
#include "pdf/PDFText.h"
#include "pdf/PDFXRef.h"
