// The project document as JSON: reading (object or array form, at any level), the stored-document rule
// with its schema version, and the three renderings made from one member list: pretty text for files,
// compact text for views, and a generic value (sorted keys, widened floats) for version files.
#pragma once

#include <string>

#include "app/src/project/document.h"
#include "app/src/project/record_json.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

// The reading rules alone, without the schema step or validation: what a `document` command argument
// goes through. Any unsigned 32-bit schemaVersion passes.
JsonResult<Document> document_decode(const JsonValue& v);

// A stored document (project.json, autosave.json, a version's document): must be an object whose
// schemaVersion is the JSON integer 1 ("project.invalid" {detail "schemaVersion"} for none, 0 or a
// non-integer; "project.newerSchema" {version} above 1, checked before any decoding), then decodes
// ("project.invalid" {detail: the reader's text}) and validates.
AppResult<Document> document_from_json(const JsonValue& v);

JsonValue document_json(const Document& doc, JsonForm form);
// Two-space pretty text, no final newline: the bytes of project.json and autosave.json.
std::string document_serialize_pretty(const Document& doc);
std::string document_serialize_compact(const Document& doc);
inline JsonValue document_to_value(const Document& doc) {
  return document_json(doc, JsonForm::Generic);
}

// "pcm16", "pcm24" or "float32", as a string or a one-member object {"<name>": null}.
JsonResult<audio::ExportFormat> export_format_from_json(const JsonValue& v);

}  // namespace zv
