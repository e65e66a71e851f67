// MessageSerializer: a standard serializer extended with a bridge's message classes.
#include "bridges/common/message_serializer.h"

namespace bridge_common {

// Puts an object of a registered class on the wire as its type byte followed by its list, and
// turns that pair back into an object on reading; anything unregistered falls through to the
// standard serializer.
void MessageSerializer::WriteValue(const EncodableValue& value, tessera::ByteStreamWriter* stream) const {
  if (const auto* custom = value.GetIf<tessera::CustomEncodableValue>()) {
    auto it = by_type_.find(std::type_index(custom->type()));
    if (it != by_type_.end()) {
      stream->WriteByte(it->second.type_byte);
      WriteValue(EncodableValue(it->second.to_list(custom->value())), stream);
      return;
    }
  }
  StandardCodecSerializer::WriteValue(value, stream);
}

EncodableValue MessageSerializer::ReadValueOfType(uint8_t type, tessera::ByteStreamReader* stream) const {
  auto it = by_byte_.find(type);
  if (it == by_byte_.end()) return StandardCodecSerializer::ReadValueOfType(type, stream);
  // ReadValue consumes the whole list first, so registered objects nested in it are already
  // decoded when the outer class is built.
  return it->second(ReadValue(stream));
}

}  // namespace bridge_common
