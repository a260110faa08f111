#pragma once

// A look at an XML document's element nesting before a parser sees it. The framework's XML parser
// (and every tree built from its result) recurses once per element level, so a deeply nested text
// can exhaust the stack of the thread that parses it; this scan walks the text in a single loop.
// It counts each element's attributes too: the framework's string pool, and its XML writer for
// every later save, take time that grows with the square of one element's attributes.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

// The deepest element nesting of the XML document in text[0..numBytes) (the root element counts 1;
// the text ends early at a zero byte; what follows the root element is not looked at, as a parser
// does not read it either). The scan stops as soon as the nesting goes beyond maxDepth, or an
// element has more than maxAttributes attributes, and then returns maxDepth + 1.
//
// It follows plain XML only: an optional XML declaration and processing instructions, comments
// (anywhere outside a tag, read up to the first "-->" as the framework's parser reads them), CDATA
// sections inside an element, elements, attributes with quoted values, character data and the
// character references &amp; &lt; &gt; &quot; &apos; &#n; &#xh; (n and h a Unicode character: not 0,
// not a surrogate, at most U+10FFFF). For anything else (a document type
// or other declaration, a CDATA section before the root element, a comment inside a tag, another
// entity, an unquoted attribute, a stray character inside a tag, text before the root element, a
// document without an element, one that ends inside it or inside a comment or CDATA section) it
// returns -1: the scan cannot be sure how a parser would nest such a text. So it does for character
// data after a processing instruction inside an element (also with comments between them), on
// which the framework's parser never returns.
int xmlNestingDepth (const char* text, size_t numBytes, int maxDepth,
                     int maxAttributes = std::numeric_limits<int>::max()) noexcept;

// What the scan meets inside start tags, in document order, for a reader that takes only what it
// knows from a document without handing the rest to a parser. The views point into the scanned
// text. A scan that does not return a depth within its limit may have reported part of the text
// before it stopped: only a scan that succeeds vouches for what it reported.
class XmlStartTagListener
{
public:
    // A listener to every start tag.
    XmlStartTagListener() = default;
    // A listener to the start tags of one name at one depth only: the scan passes over the others
    // without a call (a text may hold hundreds of thousands of elements).
    XmlStartTagListener (int onlyDepth, std::string_view onlyName) : depthHeard (onlyDepth), nameHeard (onlyName), filtered (true) {}
    virtual ~XmlStartTagListener() = default;
    // A start tag's name, at its depth (the root element is 1, at most maxDepth).
    virtual void startTag (int depth, std::string_view name) = 0;
    // One attribute of that tag (at most maxAttributes of them): its name, and its value as it
    // stands between the quotes, character references still in it (the scan has checked them).
    virtual void attribute (std::string_view name, std::string_view quotedValue) = 0;
    // The tag's attributes are all reported.
    virtual void endOfStartTag() = 0;

    bool hears (int depth, std::string_view name) const noexcept
    {
        if (! filtered)
            return true;
        if (depth != depthHeard || name.size() != nameHeard.size())
            return false;
        for (size_t i = 0; i < name.size(); ++i)   // a short name: no library call
            if (name[i] != nameHeard[i])
                return false;
        return true;
    }

private:
    int depthHeard = 0;
    std::string_view nameHeard;
    bool filtered = false;
};

int xmlNestingDepth (const char* text, size_t numBytes, int maxDepth, int maxAttributes,
                     XmlStartTagListener& listener);

// An attribute value as the scan reported it, with its character references replaced by what they
// stand for (as UTF-8), into decoded (whose contents it replaces). For a value the scan passed only.
void decodeXmlAttributeValue (std::string_view quotedValue, std::string& decoded);
// The same into out[0..capacity), for a reader that wants short values only: the decoded size, or
// capacity + 1 (with out[0..capacity) overwritten) when the value decodes to more than that.
size_t decodeXmlAttributeValue (std::string_view quotedValue, char* out, size_t capacity) noexcept;
// The same for a reader that knows which bytes a value of its own may hold: it also stops, with
// capacity + 1, at the first decoded byte for which allowed[byte] is false.
size_t decodeXmlAttributeValue (std::string_view quotedValue, char* out, size_t capacity, const bool (&allowed)[256]) noexcept;
// Where the blanks of the C locale (space, \t, \n, \v, \f, \r) at the start of a value the scan
// passed end, raw or as character references: the offset into quotedValue past them, for a reader
// that would trim them off anyway and need not decode them. Their number goes to blanks; the count
// stops once it is past limit.
size_t skipXmlAttributeBlanks (std::string_view quotedValue, size_t limit, size_t& blanks) noexcept;
