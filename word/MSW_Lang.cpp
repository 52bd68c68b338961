// Code page of the 8-bit text of a Word document, from its language identifier.
#include "framework/CodePages.h"
#include "word/MSWord.h"

namespace vextrel {

uint16_t TMSWordDocument::DocLangToCodePage() {
  uint16_t lang = IsFarEastDocument() ? fib_.lidFE() : fib_.lid();
  if (OnGetDefaultLanguage) OnGetDefaultLanguage(*this, lang);
  return uint16_t(CodePageOfLanguage(lang));
}

}  // namespace vextrel
