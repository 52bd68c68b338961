// Fuzz target: the XML engine on arbitrary bytes, with and without callbacks that refuse
// and free nodes, then every accessor over the tree.
#include <cstddef>
#include <cstdint>

#include "markup/KxWXML.h"

using namespace vextrel;

namespace {
void Walk(TKxXMLItem* node, int depth) {
  if (!node || depth > 2000) return;
  (void)node->GetTagValue();
  node->ProcessAttributes();
  for (TKxXMLItem* child : node->Items) Walk(child, depth + 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  auto stream = TMemoryStream::View(data + 1, size - 1);
  TKxXMLEngine engine;
  engine.SetAttributesAutoProcess(mode & 1);
  if (mode & 2) {
    engine.OnTag = [&](TKxXMLEngine&, TKxXMLItem*, const std::u16string& name, const std::u16string&,
                       const std::string&, bool& accept) {
      if (!name.empty() && (name[0] & 3) == (mode >> 6)) accept = false;
    };
  }
  if (mode & 4) {
    int closes = 0;
    engine.OnAfterTag = [&, closes](TKxXMLEngine&, TKxXMLItem*& node, bool& cancel) mutable {
      (void)node->GetWholeText();
      if (mode & 8) {
        node->Free();
        node = nullptr;
      }
      if ((mode & 16) && ++closes > 50) cancel = true;
    };
  }
  engine.LoadFromStream(0, stream.get());
  TKxXMLItem* root = engine.RootItem();
  (void)root->GetWholeText();
  (void)root->GetChild("w:t");
  (void)engine.GetItemByTag(nullptr, "encoding");
  Walk(root, 0);
  return 0;
}
