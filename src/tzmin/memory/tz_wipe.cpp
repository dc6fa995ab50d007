// Wiping secrets; see tz_wipe.h.
#include "tzmin/memory/tz_wipe.h"

#include <string.h>

#include "tzmin/string/tz_string.h"

void tz_wipe(void* data, size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

void tz_wipe(std::string* text) {
  // The whole buffer: a text that shrank may keep old characters past its end.
  text->resize(text->capacity());
  tz_wipe(&(*text)[0], text->size());
  text->clear();
}

void tz_wipe(tz_string* text) {
  // The text is the string's own heap copy: wiping it in place is wiping the secret.
  if (!text->empty()) tz_wipe(const_cast<char*>(text->text()), static_cast<size_t>(text->length()));
  *text = tz_string();
}
