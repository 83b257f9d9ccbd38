# Input filter for Doxygen (see cmake/HalyxDocs.cmake): the public headers
# are written with plain comments, and each comment documents what follows
# it. This turns them into documentation comments as Doxygen reads them:
#   - the comment that opens a file describes the file;
#   - a comment on lines of its own documents the declaration after it;
#   - a comment after a member or enumerator on its line documents that one;
#   - section banners (/* ===...) stay plain.
# A comment inside an inline function body becomes part of that function's
# description.

# The file's opening comment.
1s|^/\*$|/** @file|
1s|^/\* (.*)|/** @file\n * \1|
1s|^// (.*)|/// @file\n/// \1|

# Banners.
/^[[:space:]]*\/\* =+/b

# A comment on lines of its own.
2,$s|^([[:space:]]*)/\*([[:space:]]\|$)|\1/**\2|
2,$s|^([[:space:]]*)//([[:space:]]\|$)|\1///\2|

# A comment after code on the same line.
s|([^[:space:]/*])([[:space:]]+)/\*([[:space:]])|\1\2/**<\3|
s|([^[:space:]/:])([[:space:]]+)//([[:space:]])|\1\2///<\3|
