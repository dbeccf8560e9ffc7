#pragma once
// The one well-formedness check of a request text, shared by the request client and the relay: both
// refuse the same texts before anything goes on the wire. It needs no XML library, so the relay
// program stays small.
#include <string_view>

namespace qor {

// True for UTF-8 text that a strict XML 1.0 parser takes as one document: an optional leading
// byte-order mark and XML declaration, one root element with only white space, comments, processing
// instructions and one DOCTYPE around it; matching end tags; no attribute given twice in one element;
// references only to the five predefined entities, to entities the internal DTD subset declares (any
// name when the DOCTYPE names an outside DTD), or to characters XML allows; only characters XML allows
// (no control characters but tab, line feed and carriage return, no U+FFFE or U+FFFF, no surrogates);
// no "--" inside comments and no "]]>" in character data.
bool isWellFormedXml(std::string_view text);

// True when the body of a character reference ("#65" or "#x41", without '&' and ';') names a character
// XML allows.
bool characterReferenceAllowed(std::string_view body);

}  // namespace qor
