#include "card_writer.h"

#include <cstdio>
#include <cstring>

#include "result_code.h"
#include "template_table.h"

CardKey Card;
unsigned short CardID;
int BoxHandle;

namespace {

// The card number that Card names, as the library reads it.
unsigned short CardNumber() {
  return static_cast<unsigned short>(Card.number[0] | (Card.number[1] << 8));
}

// The value of record's attribute called name, and its length.  Returns
// false when record has no such attribute.
//
// The search starts where the previous one with the same hint ended: the
// driver asks for a record's attributes in list order, and a template
// usually lists them in that order too.  An element holds at most one
// attribute of a name, so the one found is also the first; the names the
// driver passes are the record's own, found by address.
bool FindAttribute(const DataElement *record, const char *name, const char **value, size_t *length,
                   int *hint) {
  int count = record->attribute_count;
  for (int k = 0, i = *hint < count ? *hint : 0; k < count; ++k, i = i + 1 < count ? i + 1 : 0) {
    const char *attr_name = GetDataAttributeName(record, i);
    if (attr_name == name || std::strcmp(attr_name, name) == 0) {
      *value = GetDataAttributeValue(record, i);
      *length = GetDataAttributeValueLength(record, i);
      *hint = i + 1;
      return true;
    }
  }
  return false;
}

int record_hint = 0;

}  // namespace

int CreateSystemCard() {
  Card.number[0] = kSystemCard & 0xFF;
  Card.number[1] = kSystemCard >> 8;
  _CardDelete(BoxHandle, kSystemCard);
  return ResultCode(_CardCreate(BoxHandle, &Card)) == 0;
}

int WriteAttribute(const DataElement *record, mxml_node_t *templ, const char *name) {
  const char *value = "";
  size_t length = 0;
  FindAttribute(record, name, &value, &length, &record_hint);
  const TemplateField *field = FindTemplateField(templ, name);
  if (field == nullptr) return 0;
  std::memcpy(Card.tag, field->tag, sizeof Card.tag);  // one 4-byte move

  unsigned short code =
      ResultCode(_CardWrite(BoxHandle, &Card, value, static_cast<unsigned int>(length)));
  if (code == 0) return 1;

  const char *error = FindWriteErrorLine(code);
  if (error != nullptr) std::fputs(error, stdout);
  std::printf("DTM=%s,name=%s\n", field->value.c_str(), name);
  return error == nullptr;
}

int WriteDTMAttributes() {
  std::memcpy(Card.tag, kDTMAttributesTag, sizeof Card.tag);
  return ResultCode(_CardWrite(BoxHandle, &Card, &kDTMAttributesValue, 1)) == 0;
}

int CreateCard() {
  CardID = 0;
  unsigned short code = ResultCode(_CardCopy(BoxHandle, CardNumber(), &CardID));
  _CardDelete(BoxHandle, CardNumber());
  return code == 0;
}

int CloseDTM() {
  _BoxClose(BoxHandle);
  ForgetTemplate();
  return 1;
}
