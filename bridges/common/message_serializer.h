// MessageSerializer: a standard serializer extended with a bridge's message classes.
#ifndef BRIDGES_COMMON_MESSAGE_SERIALIZER_H_
#define BRIDGES_COMMON_MESSAGE_SERIALIZER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <typeindex>
#include <utility>

#include "bridges/common/host_api.h"
#include "embedding/standard_codec_serializer.h"

namespace bridge_common {

// Stands in for a message class whose list could not be read (wrong kinds, too
// short). Decoding must not throw, so the failure travels as this value and
// the argument reader answers with its text.
struct DecodeFailure {
  std::string text;
};

// Each registered class T (with T::ToEncodableList() and
// T::FromEncodableList(const EncodableList&)) travels as its type byte followed
// by its list as an ordinary value. Register all classes in the subclass's
// constructor; afterwards the serializer is immutable and usable from any thread.
class MessageSerializer : public tessera::StandardCodecSerializer {
 public:
  void WriteValue(const EncodableValue& value, tessera::ByteStreamWriter* stream) const override;

 protected:
  template <typename T>
  void Register(uint8_t type_byte) {
    by_type_.emplace(std::type_index(typeid(T)), Writer{type_byte, [](const std::any& object) {
                                                          return std::any_cast<const T&>(object).ToEncodableList();
                                                        }});
    by_byte_.emplace(type_byte, [](const EncodableValue& list) {
      try {
        return EncodableValue(tessera::CustomEncodableValue(T::FromEncodableList(list.Get<EncodableList>())));
      } catch (const std::exception& e) {
        return EncodableValue(tessera::CustomEncodableValue(DecodeFailure{ExceptionText(e)}));
      }
    });
  }

  EncodableValue ReadValueOfType(uint8_t type, tessera::ByteStreamReader* stream) const override;

 private:
  struct Writer {
    uint8_t type_byte;
    std::function<EncodableList(const std::any&)> to_list;
  };
  std::map<std::type_index, Writer> by_type_;
  std::map<uint8_t, std::function<EncodableValue(const EncodableValue&)>> by_byte_;
};

}  // namespace bridge_common

#endif  // BRIDGES_COMMON_MESSAGE_SERIALIZER_H_
