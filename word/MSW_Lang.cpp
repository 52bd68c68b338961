// Code page of the 8-bit text of a Word document, from its language identifier.
#include "word/MSWord.h"

namespace vextrel {

namespace {
bool In(uint8_t p, std::initializer_list<uint8_t> set) {
  for (uint8_t v : set)
    if (v == p) return true;
  return false;
}
}  // namespace

uint16_t TMSWordDocument::DocLangToCodePage() {
  uint16_t lang = IsFarEastDocument() ? fib_.lidFE() : fib_.lid();
  if (OnGetDefaultLanguage) OnGetDefaultLanguage(*this, lang);
  const uint8_t p = uint8_t(lang & 0xFF);
  if (In(p, {0x05, 0x0E, 0x15, 0x18, 0x1B, 0x24})) return 1250;
  if (In(p, {0x02, 0x19, 0x1C, 0x22, 0x23, 0x2F}) || lang == 0x0C1A || lang == 0x082C || lang == 0x0843)
    return 1251;
  if (In(p, {0x03, 0x06, 0x07, 0x09, 0x0A, 0x0B, 0x0C, 0x0F, 0x10, 0x13,
             0x14, 0x16, 0x17, 0x1D, 0x21, 0x2D, 0x36, 0x38, 0x3E, 0x41}) ||
      lang == 0x041A || lang == 0x081A)
    return 1252;
  if (p == 0x08) return 1253;
  if (p == 0x1F) return 1254;
  if (In(p, {0x25, 0x26, 0x27})) return 1257;
  if (p == 0x0D) return 1255;
  if (p == 0x01) return 1256;
  if (p == 0x04) {
    if (lang == 0x0404 || lang == 0x0C04) return 950;
    if (lang == 0x0804) return 936;
    return 0;
  }
  if (p == 0x11) return 932;
  if (p == 0x12) {
    if (lang == 0x0812) return 1361;
    if (lang == 0x0412) return 949;
    return 0;
  }
  if (lang == 0x041E) return 874;
  return 0;
}

}  // namespace vextrel
