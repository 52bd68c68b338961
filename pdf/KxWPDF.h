// The PDF module: text routines, file structure, stream filters, the standard security
// handler, fonts, page content and layout, and the reader component TKxPDFReader.
#pragma once

#include "pdf/PDFContent.h"
#include "pdf/PDFFilters.h"
#include "pdf/PDFFonts.h"
#include "pdf/PDFLayout.h"
#include "pdf/PDFReader.h"
#include "pdf/PDFSecurity.h"
#include "pdf/PDFText.h"
#include "pdf/PDFXRef.h"
