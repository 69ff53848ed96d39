// The TNRDExprNodeBlob node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

// Clone passes nullptr here, so a node can exist with no child until one is added; GetDataValue
// reads child 0 and needs it present.
TNRDExprNodeBlob::TNRDExprNodeBlob(TNRDExprNodePtr node) : TNRDExprNode(doMIMETOBIN, false, false) {
  if (node) AddChild(std::move(node));
}

TNRDExprNodePtr TNRDExprNodeBlob::Clone() const { return CloneInto(std::make_unique<TNRDExprNodeBlob>(nullptr)); }

TNRDVariant& TNRDExprNodeBlob::GetDataValue() {
  const std::string text = Child(0)->GetDataValue().AsAnsiString();
  std::string bytes;
  try {
    // Child 0's text is decoded from MIME base64 into raw bytes; a decoding failure other than an
    // ENRDException is reported as error 30514 naming MIMETOBIN.
    bytes = TStringFormat_MIME64::Class()->ToStr(text.data(), static_cast<int>(text.size()));
  } catch (const ENRDException&) {
    throw;
  } catch (const Exception&) {
    throw ENRDException(30514, "Argument out of range in function '%s'", {std::string("MIMETOBIN")});
  }
  Value.Clear(bftBlob);
  if (!bytes.empty()) Value.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), bftBlob, true);
  return Value;
}

}  // namespace nrd::sql
