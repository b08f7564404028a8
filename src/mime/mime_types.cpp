/*
 * Maps file names to MIME types and MIME types back to extensions over one table searched from the
 * top. The two directions are not exact inverses: several extensions can share a type, and names
 * ending in .txt get the generic type although the table has a text/plain row.
 */
#include "mime/mime_types.h"

#include "mime/codepage.h"

namespace velmo {

namespace {

// The extension includes its dot, since MimeTypeOf compares from the last dot onwards.
struct TypeRow {
  const wchar_t* type;
  const wchar_t* extension;
};

// Lookups take the first match, so the order of the rows matters.
constexpr TypeRow kTypes[] = {
    {L"application/mac-binhex40", L".hqx"},
    {L"application/postscript", L".eps"},
    {L"application/postscript", L".ps"},
    {L"application/postscript", L".ai"},
    {L"application/rtf", L".rtf"},
    {L"application/x-stuffit", L".sit"},
    {L"application/x-uuencode", L".uue"},
    {L"application/x-uuencode", L".uu"},
    {L"application/x-zip-compressed", L".zip"},
    {L"audio/basic", L".au"},
    {L"audio/basic", L".snd"},
    {L"audio/x-aiff", L".aiff"},
    {L"audio/x-aiff", L".aif"},
    {L"audio/x-pn-realaudio", L".ra"},
    {L"audio/x-pn-realaudio", L".ram"},
    {L"audio/x-wav", L".wav"},
    {L"image/gif", L".gif"},
    {L"image/jpeg", L".jpg"},
    {L"image/jpeg", L".jpeg"},
    {L"image/png", L".png"},
    {L"image/tiff", L".tiff"},
    {L"image/tiff", L".tif"},
    {L"message/rfc822", L".eml"},
    {L"text/html", L".html"},
    {L"text/html", L".htm"},
    {L"text/plain", L".txt"},
    {L"text/x-vcard", L".vcf"},
    {L"video/mpeg", L".mpg"},
    {L"video/mpeg", L".mpeg"},
    {L"video/quicktime", L".qt"},
    {L"video/quicktime", L".mov"},
    {L"video/x-msvideo", L".avi"},
};

constexpr const wchar_t* kOctetStream = L"application/octet-stream";

}  // namespace

std::wstring MimeTypeOf(std::wstring_view fileName) {
  // Only the last dot counts: "a.tar.zip" is looked up as ".zip". A name without a dot is compared
  // whole and matches no row, because the extensions in the table start with a dot, so it gets the
  // generic type.
  const size_t dot = fileName.rfind(L'.');
  const std::wstring_view extension =
      dot == std::wstring_view::npos ? fileName : fileName.substr(dot);
  // Text attachments go out as opaque files, so their bytes and charset arrive untouched.
  if (EqualsNoCase(extension, std::wstring_view(L".txt"))) return kOctetStream;
  for (const TypeRow& row : kTypes)
    if (EqualsNoCase(extension, std::wstring_view(row.extension))) return row.type;
  return kOctetStream;
}

std::optional<std::wstring> ExtensionOf(std::wstring_view mimeType) {
  // For "image/jpeg" the first of its two rows wins and gives ".jpg".
  for (const TypeRow& row : kTypes)
    if (EqualsNoCase(mimeType, std::wstring_view(row.type))) return std::wstring(row.extension);
  return std::nullopt;
}

}  // namespace velmo
