/*
 * Holds the signature and encodes an empty dictionary: zeroing the header first leaves each
 * bucket's head at 0, meaning empty, before the signature is written over bytes 0 to 61.
 */
#include "storage/format.h"

#include "storage/coding.h"

namespace hanjadb::format {

const ValueUnit kSignature[kSignatureUnits] = {
    u'Z', u'e', u'l', u' ', u'H', u'a', u'n', u'j', u'a', u' ', u'D', u'i', u'c', u't', u'i', u'o',
    u'n', u'a', u'r', u'y', u' ', u'1', u'.', u'0', 0x001A, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005,
    0x0000};

void EmptyDictionary(std::uint8_t out[kHeaderBytes]) {
  for (std::uint32_t i = 0; i < kHeaderBytes; ++i) out[i] = 0;
  for (int i = 0; i < kSignatureUnits; ++i) EncodeFixed16(out + 2 * i, kSignature[i]);
}

}  // namespace hanjadb::format
