#include "word/MSWordXLists.h"

#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "markup/KxWXML.h"
#include "word/MSWordX.h"

namespace vextrel {

using namespace std::string_view_literals;

namespace {

std::u16string Val(const TKxXMLItem* node) { return GetXMLAttribute(node->TagAttributes, "w:val"); }

int IntVal(const TKxXMLItem* node, int def) {
  bool found = false;
  std::u16string v = GetXMLAttribute(node->TagAttributes, "w:val", &found);
  return found ? static_cast<int>(StrToIntDef(Utf16ToUtf8(v), def)) : def;
}

int IntAttr(const TKxXMLItem* node, const char* name, int def) {
  bool found = false;
  std::u16string v = GetXMLAttribute(node->TagAttributes, name, &found);
  return found ? static_cast<int>(StrToIntDef(Utf16ToUtf8(v), def)) : def;
}

// Start values beyond this are taken as this: labels stay short and counters never wrap.
constexpr int64_t kMaxStart = 1000000000;

int64_t ClampStart(int64_t v) { return v < 0 ? 0 : v > kMaxStart ? kMaxStart : v; }

}  // namespace

void TWordXNumbering::Clear() {
  abstracts_.clear();
  nums_.clear();
  styles_.clear();
  resolved_.clear();
  counters_.clear();
  started_.clear();
}

void TWordXNumbering::LoadNumbering(const std::string& xml, int ansiCodePage) {
  if (xml.empty()) return;
  TKxXMLEngine engine;
  engine.SetAnsiCodePage(ansiCodePage);
  engine.ParseXMLFromString(xml.data(), xml.size());
  TKxXMLItem* root = engine.GetItemByTag(nullptr, "w:numbering");
  if (!root) return;

  auto readLevel = [](const TKxXMLItem* lvl, Level& level) {
    for (const TKxXMLItem* c : lvl->Items) {
      const std::string& n = c->TagName;
      if (n == "w:start"sv) level.start = ClampStart(IntVal(c, 1));
      else if (n == "w:numFmt"sv) level.format = ListFormatFromWordName(Utf16ToUtf8(Val(c)));
      else if (n == "w:lvlText"sv) level.text = Val(c);
      else if (n == "w:pStyle"sv) level.style = Val(c);
      else if (n == "w:isLgl"sv) {
        std::u16string v = Val(c);
        level.legal = !(v == u"0"sv || v == u"false"sv || v == u"off"sv);
      } else if (n == "w:lvlRestart"sv) {
        int r = IntVal(c, -1);
        level.restartAfter = r == 0 ? kListLevels : r > 0 ? r - 1 : -1;
      } else if (n == "w:suff"sv) {
        std::u16string v = Val(c);
        level.suffix = v == u"space"sv ? u" " : v == u"nothing"sv ? u"" : u"\t";
      }
    }
  };

  for (const TKxXMLItem* item : root->Items) {
    if (item->TagName == "w:abstractNum"sv) {
      int id = IntAttr(item, "w:abstractNumId", -1);
      if (id < 0) continue;
      Abstract& a = abstracts_[id];
      for (const TKxXMLItem* c : item->Items) {
        if (c->TagName == "w:lvl"sv) {
          int ilvl = IntAttr(c, "w:ilvl", -1);
          if (ilvl >= 0 && ilvl < kListLevels) readLevel(c, a.levels[static_cast<size_t>(ilvl)]);
        } else if (c->TagName == "w:numStyleLink"sv) {
          a.numStyleLink = Val(c);
        }
      }
    } else if (item->TagName == "w:num"sv) {
      int id = IntAttr(item, "w:numId", -1);
      if (id <= 0) continue;
      Instance& inst = nums_[id];
      for (const TKxXMLItem* c : item->Items) {
        if (c->TagName == "w:abstractNumId"sv) {
          inst.abstractId = IntVal(c, -1);
        } else if (c->TagName == "w:lvlOverride"sv) {
          int ilvl = IntAttr(c, "w:ilvl", -1);
          if (ilvl < 0 || ilvl >= kListLevels) continue;
          size_t l = static_cast<size_t>(ilvl);
          for (const TKxXMLItem* o : c->Items) {
            if (o->TagName == "w:startOverride"sv) {
              inst.startOverride[l] = ClampStart(IntVal(o, 1));
              inst.hasStartOverride[l] = true;
            } else if (o->TagName == "w:lvl"sv) {
              inst.hasLevel[l] = true;
              readLevel(o, inst.levels[l]);
            }
          }
        }
      }
    }
  }
}

void TWordXNumbering::LoadStyles(const std::string& xml, int ansiCodePage) {
  if (xml.empty() || nums_.empty()) return;
  TKxXMLEngine engine;
  engine.SetAnsiCodePage(ansiCodePage);
  engine.ParseXMLFromString(xml.data(), xml.size());
  TKxXMLItem* root = engine.GetItemByTag(nullptr, "w:styles");
  if (!root) return;
  for (const TKxXMLItem* item : root->Items) {
    if (item->TagName != "w:style"sv) continue;
    std::u16string id = GetXMLAttribute(item->TagAttributes, "w:styleId");
    if (id.empty()) continue;
    Style& s = styles_[id];
    for (const TKxXMLItem* c : item->Items) {
      if (c->TagName == "w:basedOn"sv) {
        s.basedOn = Val(c);
      } else if (c->TagName == "w:pPr"sv) {
        for (const TKxXMLItem* p : c->Items) {
          if (p->TagName != "w:numPr"sv) continue;
          for (const TKxXMLItem* q : p->Items) {
            if (q->TagName == "w:numId"sv) s.numId = IntVal(q, -1);
            else if (q->TagName == "w:ilvl"sv) s.ilvl = IntVal(q, -1);
          }
        }
      }
    }
  }
  // Each style's numbering through its base styles, once, so a paragraph costs one lookup.
  for (const auto& [id, style] : styles_) {
    int numId = -1, ilvl = -1;
    const Style* s = &style;
    for (int depth = 0; depth < 32 && s; ++depth) {
      if (numId < 0 && s->numId >= 0) numId = s->numId;
      if (ilvl < 0 && s->ilvl >= 0 && numId == s->numId) ilvl = s->ilvl;
      if (numId >= 0 && ilvl >= 0) break;
      auto it = s->basedOn.empty() ? styles_.end() : styles_.find(s->basedOn);
      s = it == styles_.end() ? nullptr : &it->second;
    }
    if (numId > 0) resolved_[id] = {numId, ilvl};
  }
}

const TWordXNumbering::Abstract* TWordXNumbering::ResolveAbstract(int numId, int* abstractId) const {
  // A definition may name a numbering style whose own numbering gives the definition.
  for (int hops = 0; hops < 8; ++hops) {
    auto n = nums_.find(numId);
    if (n == nums_.end()) return nullptr;
    auto a = abstracts_.find(n->second.abstractId);
    if (a == abstracts_.end()) return nullptr;
    if (a->second.numStyleLink.empty()) {
      *abstractId = a->first;
      return &a->second;
    }
    auto s = styles_.find(a->second.numStyleLink);
    if (s == styles_.end() || s->second.numId <= 0 || s->second.numId == numId) {
      *abstractId = a->first;
      return &a->second;
    }
    numId = s->second.numId;
  }
  return nullptr;
}

std::u16string TWordXNumbering::Label(const std::u16string& style, int numId, int ilvl,
                                      std::u16string& separator) {
  separator.clear();
  if (nums_.empty()) return std::u16string();
  // The style chain gives what the paragraph does not say itself.
  if ((numId < 0 || ilvl < 0) && !style.empty()) {
    auto it = resolved_.find(style);
    if (it != resolved_.end()) {
      if (numId < 0) numId = it->second.first;
      if (ilvl < 0 && numId == it->second.first) ilvl = it->second.second;
    }
  }
  if (numId <= 0) return std::u16string();
  int abstractId = -1;
  const Abstract* a = ResolveAbstract(numId, &abstractId);
  if (!a) return std::u16string();
  const Instance& inst = nums_[numId];
  if (ilvl < 0) {
    // A level bound to the paragraph's style, else the first.
    ilvl = 0;
    for (int l = 0; l < kListLevels; ++l)
      if (!style.empty() && a->levels[static_cast<size_t>(l)].style == style) ilvl = l;
  }
  if (ilvl >= kListLevels) ilvl = kListLevels - 1;
  auto level = [&](int l) -> const Level& {
    size_t i = static_cast<size_t>(l);
    return inst.hasLevel[i] ? inst.levels[i] : a->levels[i];
  };

  TListCounters& counters = counters_[abstractId];
  if (started_.insert(numId).second) {
    // The first paragraph of an instance applies its start overrides.
    for (int l = 0; l < kListLevels; ++l)
      if (inst.hasStartOverride[static_cast<size_t>(l)]) {
        counters.Restart(l);
        counters.RestartAt(l, inst.startOverride[static_cast<size_t>(l)]);
      }
  }
  const Level& own = level(ilvl);
  int64_t value = counters.Next(ilvl, own.start, own.restartAfter);
  separator = own.suffix;
  if (own.format == TListNumberFormat::Bullet) {
    std::u16string b = BulletText(own.text);
    if (b.empty()) separator.clear();
    return b;
  }
  std::u16string out;
  const std::u16string& t = own.text;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == u'%' && i + 1 < t.size() && t[i + 1] >= u'1' && t[i + 1] <= u'9') {
      int l = t[i + 1] - u'1';
      ++i;
      if (l > ilvl) continue;  // a level below this one shows nothing
      const Level& ref = level(l);
      int64_t v = l == ilvl ? value : counters.Value(l, ref.start, ref.restartAfter);
      TListNumberFormat f = ref.format;
      if (own.legal && l != ilvl) f = TListNumberFormat::Decimal;
      if (own.legal && l == ilvl && f != TListNumberFormat::None) f = TListNumberFormat::Decimal;
      if (f == TListNumberFormat::Bullet) f = TListNumberFormat::Decimal;
      out += FormatListNumber(v, f);
    } else {
      out += t[i];
    }
  }
  if (out.empty()) separator.clear();
  return out;
}

}  // namespace vextrel
