// The element-nesting scan that screens a state chunk before the XML parser sees it.
#include "services/XmlNesting.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
int depthOf (const std::string& text, int maxDepth = 8)
{
    return xmlNestingDepth (text.data(), text.size(), maxDepth);
}

std::string nested (int levels, bool closed)
{
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "<a>";
    for (int i = 0; closed && i < levels; ++i)
        s += "</a>";
    return s;
}

TEST (XmlNesting, DepthOfPlainDocuments)
{
    struct Case { const char* what; std::string text; int depth; };
    const Case cases[] = {
        { "one empty element", "<a/>", 1 },
        { "declaration and white space", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<a>\n <b/>\t<b></b>\r\n</a>", 2 },
        { "processing instruction inside", "<a><?pi x?><b><c x='1'/></b></a>", 3 },
        { "processing instructions before markup", "<a>x <?p?> <?q?>\n<b/><?r?></a>", 2 },
        { "quoted values hold any markup", "<a x=\"/>\" y='<b><c><d>' z = \"'>\"><b/></a>", 2 },
        { "character references", "<a x=\"&amp;&lt;&gt;&quot;&apos;&#60;&#x3C;\">1 &gt; 0 &#001114111; &#x0010FFFF; &#xE000; &#9;</a>", 1 },
        { "text after the root is not read", "<a><b/></a> <<< &bad; <!-- --> <c><d><e>", 2 },
        { "a zero byte ends the text", std::string ("<a/>\0<b><c><d>", 14), 1 },
        { "close tags are not matched by name", "<a><b></c></d>", 2 },
        { "deeper than the limit stops at limit + 1", nested (9, true), 9 },
        { "nesting that never closes stops too", nested (200000, false), 9 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (depthOf (c.text), c.depth) << c.what;

    EXPECT_EQ (depthOf (nested (50000, true), 50000), 50000);
}

// More attributes on one element than allowed stop the scan as a too deep nesting does.
TEST (XmlNesting, AttributesPerElementAreCounted)
{
    const auto element = [] (int attributes) {
        std::string s = "<a><b";
        for (int i = 0; i < attributes; ++i)
            s += " x" + std::to_string (i) + "=''";
        return s + "/></a>";
    };
    EXPECT_EQ (xmlNestingDepth (element (4).data(), element (4).size(), 3, 4), 2);
    EXPECT_EQ (xmlNestingDepth (element (5).data(), element (5).size(), 3, 4), 4);
    EXPECT_EQ (depthOf (element (100000)), 2) << "no limit unless one is asked for";
}

// What the framework writes for a parameter tree: the root and one level of children.
TEST (XmlNesting, AStoredParameterTreeHasTwoLevels)
{
    juce::ValueTree state ("PARAMS");
    for (int i = 0; i < 195; ++i)
        state.appendChild (juce::ValueTree ("PARAM", { { "id", "band" + juce::String (i) + "Q" }, { "value", 0.70710677 } }), nullptr);
    const auto text = state.createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    EXPECT_EQ (depthOf (text, 3), 2);
}

// Comments and CDATA sections nest nothing; the scan reads them as the framework's parser does
// (a comment up to the first "-->" after its "<!--", whatever it holds, "--" included; a CDATA
// section up to the first "]]>"). Each depth is checked against the parser's own tree as well.
TEST (XmlNesting, CommentsAndCdataSectionsAreReadAsTheParserReadsThem)
{
    struct Case { const char* what; std::string text; int depth; };
    const Case cases[] = {
        { "comment before the root", "<!-- a preset -->\n<a><b/></a>", 2 },
        { "comment after the declaration", "<?xml version=\"1.0\"?><!--x--><!--y--><a/>", 1 },
        { "comment inside", "<a><!-- note --><b/></a>", 2 },
        { "comment between text", "<a>x <!-- <b><c><d> --> y<b/></a>", 2 },
        { "markup inside a comment", "<a><!-- <b><c><d></d></c></b> --></a>", 1 },
        { "\"--\" inside a comment", "<a><!-- a -- b ---><b/></a>", 2 },
        { "\"<!-->\" does not close itself", "<a><!--><b><c> --><b/></a>", 2 },
        { "CDATA inside", "<a><![CDATA[<b><c>]]><b/></a>", 2 },
        { "CDATA holding \"]]\" and \"-->\"", "<a><![CDATA[]] ]> --> <!--]]></a>", 1 },
        { "comment after a processing instruction, then markup", "<a><?pi?><!-- c --><b/></a>", 2 },
        // Terminators whose first characters stand again and again before the real end.
        { "comment full of \"-\" and \"->\"", "<a><!-- - -> - -- -> ---><b/></a>", 2 },
        { "processing instruction full of \"?\" and \">\"", "<a><?p ? > ?" "? > ?" "?><b/></a>", 2 },
        { "CDATA full of \"]\" and \"]>\"", "<a><![CDATA[] ]> ]] > ]]]><b/></a>", 2 },
        { "terminators at the very end", "<?p?><!----><a><![CDATA[]]></a>", 1 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (depthOf (c.text), c.depth) << c.what;
        const auto parsed = juce::parseXML (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()));
        ASSERT_NE (parsed, nullptr) << c.what;
        int depth = 0;
        std::vector<std::pair<const juce::XmlElement*, int>> pending { { parsed.get(), 1 } };
        while (! pending.empty())
        {
            const auto [e, level] = pending.back();
            pending.pop_back();
            depth = std::max (depth, level);
            for (auto* child : e->getChildIterator())
                if (! child->isTextElement())
                    pending.push_back ({ child, level + 1 });
        }
        EXPECT_EQ (depth, c.depth) << c.what << " (parser)";
    }
}

// What the scan reports of each start tag (name, depth, attributes with their references
// replaced) is what the framework's parser reads: each document is read both ways and the two
// lists of elements compared, in document order.
TEST (XmlNesting, StartTagsAreReportedAsTheParserReadsThem)
{
    struct Recorder final : XmlStartTagListener
    {
        void startTag (int depth, std::string_view name) override { tags.push_back (std::to_string (depth) + " " + std::string (name)); }
        void attribute (std::string_view name, std::string_view value) override
        {
            std::string decoded = "left from before";
            decodeXmlAttributeValue (value, decoded);
            tags.back() += " " + std::string (name) + "=[" + decoded + "]";
        }
        void endOfStartTag() override { tags.back() += " >"; }
        std::vector<std::string> tags;
    };
    const auto parsedTags = [] (const juce::XmlElement& root) {
        std::vector<std::string> tags;
        std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, 1 } };
        while (! pending.empty())
        {
            const auto [e, depth] = pending.back();
            pending.pop_back();
            auto tag = std::to_string (depth) + " " + e->getTagName().toStdString();
            for (int i = 0; i < e->getNumAttributes(); ++i)
                tag += " " + e->getAttributeName (i).toStdString() + "=[" + e->getAttributeValue (i).toStdString() + "]";
            tags.push_back (tag + " >");
            std::vector<const juce::XmlElement*> children;
            for (auto* child : e->getChildIterator())
                if (! child->isTextElement())
                    children.push_back (child);
            for (auto c = children.rbegin(); c != children.rend(); ++c)
                pending.push_back ({ *c, depth + 1 });
        }
        return tags;
    };

    const char* documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS><PARAM id=\"threshold\" value=\"-1.5\"/><PARAM id=\"delta\" value=\"6\"/></PARAMS>",
        "<!-- <x a='1'/> --><r a = 'one' b=\"two\"><?pi <y/>?><c d=\"'\" e='\"'>text<![CDATA[<z q='1'/>]]><g/></c></r>",
        "<r v=\"&amp;&lt;&gt;&quot;&apos;\" w='&#65;&#x42;&#X43;&#x20AC;&#128512;' x=\"a&amp;b&#59;c\" y=\"\" z='\t new\nline '/>",
        "<r><a.b-c:d_1 n.1='x'/></r><after the='root'/>",
        "<r>\xc3\xa9<s t=\"\xe2\x82\xac \xf0\x9f\x98\x80\"/></r>",
        // Decimal references of one to twelve digits, in values and text, up to the text's end.
        "<r a='&#9;&#09;&#000000000065;&#1114111;' b=\"&#9;\">&#65;&#000000000066;<s c='&#67;'/>&#68;</r>",
    };
    for (const char* text : documents)
    {
        Recorder recorder;
        ASSERT_GE (xmlNestingDepth (text, std::strlen (text), 8, 64, recorder), 1) << text;
        const auto parsed = juce::parseXML (juce::String::fromUTF8 (text));
        ASSERT_NE (parsed, nullptr) << text;
        EXPECT_EQ (recorder.tags, parsedTags (*parsed)) << text;
    }
}

// A listener to one name at one depth hears those tags, with all their attributes, and no other.
TEST (XmlNesting, AFilteredListenerHearsOnlyItsTags)
{
    struct Recorder final : XmlStartTagListener
    {
        Recorder() : XmlStartTagListener (2, "P") {}
        void startTag (int depth, std::string_view name) override { heard += "<" + std::to_string (depth) + std::string (name); }
        void attribute (std::string_view name, std::string_view value) override { heard += " " + std::string (name) + "=" + std::string (value); }
        void endOfStartTag() override { heard += ">"; }
        std::string heard;
    };
    const std::string text = "<P a='0'><P a='1' b=\"2\"/><Q a='3'/><PP/><p/><P/><Q><P a='4'/></Q><P>x</P></P>";
    Recorder recorder;
    ASSERT_EQ (xmlNestingDepth (text.data(), text.size(), 3, 64, recorder), 3);
    EXPECT_EQ (recorder.heard, "<2P a=1 b=2><2P><2P>");
}

// The bounded decoder gives what the other gives, or capacity + 1 when that is longer.
TEST (XmlNesting, BoundedDecodingMatchesTheWholeDecoding)
{
    const char* values[] = { "", "plain", "&#97;", "a&amp;b", "&lt;&gt;&quot;&apos;", "&#x20AC;x", "&#128512;", "x&#65;y&#x42;z" };
    for (const char* value : values)
    {
        std::string whole;
        decodeXmlAttributeValue (value, whole);
        for (size_t capacity = 0; capacity <= whole.size() + 2; ++capacity)
        {
            std::string out (capacity, '?');
            const auto size = decodeXmlAttributeValue (value, out.data(), capacity);
            if (whole.size() <= capacity)
            {
                ASSERT_EQ (size, whole.size()) << value << " in " << capacity;
                EXPECT_EQ (out.substr (0, size), whole) << value;
            }
            else
            {
                EXPECT_EQ (size, capacity + 1) << value << " in " << capacity;
            }
        }
    }
}

// Anything a parser might nest otherwise than the scan counts is refused.
TEST (XmlNesting, TextTheScanDoesNotFollowIsRefused)
{
    const char* cases[] = {
        "", "   ", "just text", "text<a/>", "<a>", "<a><b></b>", "< a/>",
        "<!DOCTYPE a><a/>", "<!-- c --><!DOCTYPE a><a/>", "<a><!DOCTYPE b></a>", "<a><!ELEMENT b></a>", "<a><!-x--></a>",
        // Comments and CDATA sections that never end, CDATA before the root, a comment inside a tag.
        "<!-- no end <a/>", "<a><!-- no end</a>", "<a><!-- no end -></a>", "<a><![CDATA[ no end</a>", "<a><![CDATA[ ]]</a>",
        "<![CDATA[x]]><a/>", "<a <!-- c --> b='1'/>", "<a><!-->",
        "<a><!---", "<a><!-- -- -", "<a><?p ?", "<a><?p", "<a><![CDATA[]]", "<a><![CDATA[ ]] ]",
        "<a b=c/>", "<a b/>", "<a \"x\"><b/></a>", "<a b=\"1\"<c/></a>", "<a b=\"1></a>",
        "<a>&foo;</a>", "<a>&AMP;</a>", "<a x=\"&#x\"/>", "<a>&#;</a>", "<a>&#12a;</a>", "<a>&#1234567890123;</a>",
        "<a>&#x123456789;</a>", "<a></a", "<a/",
        // A decimal reference of thirteen digits, or cut short by the value's end or the text's.
        "<a x='&#0000000000065;'/>", "<a x='&#9'/>", "<a x='&#9", "<a x='&#", "<a>&#0000000000065;</a>", "<a>&#65",
        "<a>&#", "<a x='&#9 ;'/>", "<a x='&#-9;'/>",
        // References to no character: the parser would write them into its strings as bytes that
        // are not UTF-8 (some of which its strings size wrongly).
        "<a>&#x400041;</a>", "<a x=\"&#4194369;\"/>", "<a>&#x110000;</a>", "<a>&#1114112;</a>", "<a>&#xD800;</a>",
        "<a x='&#57343;'/>", "<a>&#0;</a>", "<a>&#x0;</a>", "<a>&#123456789012;</a>", "<a>&#xFFFFFFFF;</a>",
        // After a processing instruction inside an element the framework's parser never returns
        // when text follows.
        "<a><?pi?>x</a>", "<a><?pi?> &amp;</a>", "<a>x<?pi?>y<b/></a>", "<a><?p?> <?q?> x</a>",
        "<a><?pi?><!-- c -->x</a>", "<a><?pi?> <!-- c --> <?q?> x<b/></a>",
    };
    for (const char* text : cases)
        EXPECT_EQ (depthOf (text), -1) << "'" << text << "'";
    EXPECT_EQ (xmlNestingDepth (nullptr, 10, 3), -1);
}
} // namespace
