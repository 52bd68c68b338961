#include "packages/MSWOOLists.h"

#include <algorithm>

#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "markup/KxWPackage.h"
#include "markup/KxWXML.h"

namespace vextrel {

using namespace std::string_view_literals;

namespace {

int64_t IntAttr(const std::string& attrs, const char* name, int64_t def, int64_t lo, int64_t hi) {
  bool found = false;
  std::u16string v = GetXMLAttribute(attrs, name, &found);
  if (!found) return def;
  return std::clamp<int64_t>(StrToIntDef(Utf16ToUtf8(v), static_cast<int>(def)), lo, hi);
}

void ReadLevel(const TKxXMLItem* node, TOOListLabels::Level& level) {
  const std::string& a = node->TagAttributes;
  level.defined = true;
  level.bullet =
      node->TagName != "text:list-level-style-number"sv && node->TagName != "text:outline-level-style"sv;
  level.prefix = GetXMLAttribute(a, "style:num-prefix");
  level.suffix = GetXMLAttribute(a, "style:num-suffix");
  if (node->TagName == "text:list-level-style-bullet"sv) {
    level.bulletChar = BulletText(GetXMLAttribute(a, "text:bullet-char"));
  } else if (!level.bullet) {
    level.format = ListFormatFromOdf(GetXMLAttribute(a, "style:num-format"));
    level.start = IntAttr(a, "text:start-value", 1, 0, 1000000000);
    level.displayLevels = static_cast<int>(IntAttr(a, "text:display-levels", 1, 1, kOOListLevels));
  }
  // How the label is followed: a tab unless the level says a space or nothing.
  for (const TKxXMLItem* p : node->Items) {
    if (p->TagName != "style:list-level-properties"sv) continue;
    for (const TKxXMLItem* q : p->Items) {
      if (q->TagName != "style:list-level-label-alignment"sv) continue;
      std::u16string f = GetXMLAttribute(q->TagAttributes, "text:label-followed-by");
      if (f == u"space"sv) level.follow.assign(1, u' ');
      else if (f == u"nothing"sv) level.follow.clear();
    }
  }
}

void ReadStyle(const TKxXMLItem* node, TOOListLabels::Style& style) {
  for (const TKxXMLItem* c : node->Items) {
    const std::string& n = c->TagName;
    if (n != "text:list-level-style-number"sv && n != "text:list-level-style-bullet"sv &&
        n != "text:list-level-style-image"sv && n != "text:outline-level-style"sv)
      continue;
    int64_t l = IntAttr(c->TagAttributes, "text:level", 1, 1, kOOListLevels);
    ReadLevel(c, style[static_cast<size_t>(l - 1)]);
  }
}

}  // namespace

void TOOListLabels::Clear() {
  styles_.clear();
  outline_ = Style();
  hasOutline_ = false;
  outlineCounters_ = TListCounters();
  lists_.clear();
  items_.clear();
  byId_.clear();
  lastByStyle_.clear();
  last_.reset();
}

void TOOListLabels::LoadStyles(const std::string& xml, int ansiCodePage) {
  if (xml.empty()) return;
  TKxXMLEngine engine;
  engine.SetAnsiCodePage(ansiCodePage);
  engine.OnTag = [](TKxXMLEngine&, TKxXMLItem* parent, const std::u16string& name, const std::u16string&,
                    const std::string&, bool& accept) {
    // Only what list styles are made of; the body and everything else are skipped.
    accept = true;
    if (!parent || !parent->Parent) return;
    std::u16string_view n = name;
    accept = n == u"office:styles"sv || n == u"office:automatic-styles"sv || n == u"text:list-style"sv ||
             n == u"text:outline-style"sv || n.substr(0, 16) == u"text:list-level-"sv ||
             n == u"text:outline-level-style"sv || n == u"style:list-level-properties"sv ||
             n == u"style:list-level-label-alignment"sv;
  };
  engine.ParseXMLFromString(xml.data(), xml.size());
  std::vector<const TKxXMLItem*> stack{engine.RootItem()};
  while (!stack.empty()) {
    const TKxXMLItem* node = stack.back();
    stack.pop_back();
    for (const TKxXMLItem* c : node->Items) {
      if (c->TagName == "text:list-style"sv) {
        std::u16string name = GetXMLAttribute(c->TagAttributes, "style:name");
        if (!name.empty()) ReadStyle(c, styles_[name]);
      } else if (c->TagName == "text:outline-style"sv) {
        outline_ = Style();
        ReadStyle(c, outline_);
        hasOutline_ = true;
      } else if (c->Level < 4) {
        stack.push_back(c);
      }
    }
  }
}

void TOOListLabels::BeginList(const std::u16string& styleName, bool continueNumbering,
                              const std::u16string& continueList, const std::u16string& id) {
  OpenList l;
  if (!lists_.empty()) {
    // A nested list counts in its outer list; its own style, when it names one, shapes it.
    l = lists_.back();
    l.level = std::min(l.level + 1, kOOListLevels - 1);
    if (!styleName.empty()) {
      auto s = styles_.find(styleName);
      if (s != styles_.end()) l.style = &s->second;
    }
  } else {
    auto s = styles_.find(styleName);
    l.style = s == styles_.end() ? nullptr : &s->second;
    if (!continueList.empty() && byId_.count(continueList)) {
      l.counters = byId_[continueList];
    } else if (continueNumbering) {
      auto c = lastByStyle_.find(styleName);
      l.counters = c != lastByStyle_.end() ? c->second : last_;
    }
    if (!l.counters) l.counters = std::make_shared<Counters>();
    last_ = l.counters;
    lastByStyle_[styleName] = l.counters;
  }
  if (!id.empty()) byId_[id] = l.counters;
  lists_.push_back(std::move(l));
}

void TOOListLabels::EndList() {
  if (!lists_.empty()) lists_.pop_back();
}

void TOOListLabels::BeginItem(bool header, bool hasStart, int64_t startValue) {
  OpenItem it;
  it.header = header;
  it.hasStart = hasStart;
  it.start = std::clamp<int64_t>(startValue, 0, 1000000000);
  it.listDepth = lists_.size();
  items_.push_back(it);
}

void TOOListLabels::EndItem() {
  if (!items_.empty()) items_.pop_back();
}

std::u16string TOOListLabels::Compose(const Style& style, TListCounters& counters, int level, int64_t value,
                                      std::u16string& follow) const {
  const Level& own = style[static_cast<size_t>(level)];
  follow = own.follow;
  std::u16string out;
  if (own.bullet) {
    out = own.bulletChar;
  } else {
    std::u16string number;
    int first = std::max(0, level - own.displayLevels + 1);
    for (int l = first; l <= level; ++l) {
      const Level& ref = style[static_cast<size_t>(l)];
      int64_t v = l == level ? value : counters.Value(l, ref.start);
      if (l != first) number += u'.';
      number += FormatListNumber(
          v, ref.format == TListNumberFormat::None && l != level ? TListNumberFormat::Decimal : ref.format);
    }
    if (own.format == TListNumberFormat::None && own.displayLevels <= 1) number.clear();
    out = own.prefix + number + own.suffix;
  }
  if (out.empty()) follow.clear();
  return out;
}

std::u16string TOOListLabels::ParagraphLabel(bool heading, int outlineLevel, bool listHeaderHeading,
                                             std::u16string& follow) {
  follow.clear();
  // The first paragraph of a list item that belongs to the innermost open list.
  if (!items_.empty() && !lists_.empty() && items_.back().listDepth == lists_.size()) {
    OpenItem& it = items_.back();
    if (it.header || it.labelled) return std::u16string();
    it.labelled = true;
    const OpenList& l = lists_.back();
    if (!l.style || !l.counters) return std::u16string();
    const Level& own = (*l.style)[static_cast<size_t>(l.level)];
    if (!own.defined) return std::u16string();
    TListCounters& c = l.counters->counters;
    if (it.hasStart) c.RestartAt(l.level, it.start);
    int64_t value = own.bullet ? 0 : c.Next(l.level, own.start);
    return Compose(*l.style, c, l.level, value, follow);
  }
  if (heading && lists_.empty() && hasOutline_ && !listHeaderHeading) {
    int level = std::clamp(outlineLevel, 1, kOOListLevels) - 1;
    const Level& own = outline_[static_cast<size_t>(level)];
    if (!own.defined || own.bullet) return std::u16string();
    int64_t value = outlineCounters_.Next(level, own.start);
    if (own.format == TListNumberFormat::None) return std::u16string();
    return Compose(outline_, outlineCounters_, level, value, follow);
  }
  return std::u16string();
}

}  // namespace vextrel
