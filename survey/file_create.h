// Creating a file only when it is missing.
#pragma once

#include <string>

namespace survey {

// Creates `fileName` empty when it does not exist; an existing file is opened
// for appending and closed again, so it stays byte for byte as it was.
// Answers whether that worked; any error (missing folder, no permission, a
// link in a sticky folder writable by all that the protected-links rule would
// not let this user follow) answers false, is not reported, and creates nothing.
bool CriaArquivo(const std::string& fileName);

// The same creation for callers that report failures: answers an empty text
// when a regular file now exists at `fileName`, else the reason (the system's
// error text, the link not followed, or "não é um arquivo comum"), in the
// users' language.
std::string CreateFileIfMissing(const std::string& fileName);

// CreateFileIfMissing for the data file a user has just chosen: empty when a
// data file is there now, else a sentence naming the file and the reason (no
// end punctuation, the caller says what follows).
std::string DataFileProblem(const std::string& dataPath);

// CriaArquivo on `folder` followed by `name`; the answer is dropped.
// Callers pass a full file path as `folder` and an empty `name`.
void CriaArquivoPasta(const std::string& folder, const std::string& name);

}  // namespace survey
