// The catalog built into the program: the planned modules, none with a package yet. It is not signed,
// so its layout is free; it names the key id "embedded", which no key ring holds.
#include "tools/zmod/src/catalog.h"

namespace zv::zmod {

// Gives the catalog as JSON text in the layout that zmod_parse_catalog reads, so an edit here has
// to meet that function's rules: catalogVersion is 1, each id is well formed and used once, and
// each name has an "fr" entry. The member names must match the field tables in catalog.cpp. No
// entry has a package member, so the checks on versions, digest and address do not come into play;
// an entry that gains one must pass them all.
std::string_view zmod_builtin_catalog_json() {
  // The raw string lets the JSON keep its quotes unescaped; it ends at the first closing
  // parenthesis followed by json and a quote, so the text must not contain that sequence. The
  // accented letters and typographic apostrophes stand in it directly, which means this source has
  // to stay in UTF-8 for the result to be valid JSON.
  static constexpr std::string_view kJson = R"json({
  "catalogVersion": 1,
  "generatedAt": 1796342400000,
  "keyId": "embedded",
  "modules": [
    {
      "id": "brindle-deck",
      "name": {"fr": "Brindle Deck"},
      "summary": {"fr": "Sépare la voix des instruments d’un morceau et en crée des versions karaoké."},
      "categories": ["voix", "karaoke", "chanteurs"],
      "plannedPhase": 2
    },
    {
      "id": "quorra-shift",
      "name": {"fr": "Quorra Shift"},
      "summary": {"fr": "Change la vitesse et la tonalité d’un morceau sans dégrader le son."},
      "categories": ["audio", "musiciens"],
      "plannedPhase": 2
    },
    {
      "id": "talvex-press",
      "name": {"fr": "Talvex Press"},
      "summary": {"fr": "Convertit des fichiers audio d’un format à l’autre, par lots."},
      "categories": ["audio"],
      "plannedPhase": 2
    },
    {
      "id": "pendra-click",
      "name": {"fr": "Pendra Click"},
      "summary": {"fr": "Un métronome complet avec mesures, accents, décompte et tempo tapé."},
      "categories": ["musiciens"],
      "plannedPhase": 3
    },
    {
      "id": "harlune-scope",
      "name": {"fr": "Harlune Scope"},
      "summary": {"fr": "Trouve les accords d’un morceau, avec leurs diagrammes pour guitare et piano."},
      "categories": ["musiciens", "analyse"],
      "plannedPhase": 3
    },
    {
      "id": "carimo-coach",
      "name": {"fr": "Carimo Coach"},
      "summary": {"fr": "Entraîne la justesse du chanteur et suit ses progrès."},
      "categories": ["chanteurs", "voix"],
      "plannedPhase": 3
    },
    {
      "id": "notiva-grid",
      "name": {"fr": "Notiva Grid"},
      "summary": {"fr": "Transforme l’audio en MIDI et le modifie dans un piano roll."},
      "categories": ["composition", "musiciens"],
      "plannedPhase": 3
    },
    {
      "id": "lumeri-polish",
      "name": {"fr": "Lumeri Polish"},
      "summary": {"fr": "Égalise, compresse, limite et normalise un morceau en LUFS."},
      "categories": ["production", "audio"],
      "plannedPhase": 4
    },
    {
      "id": "sendra-mend",
      "name": {"fr": "Sendra Mend"},
      "summary": {"fr": "Réduit le bruit, le souffle, les clics et le ronflement."},
      "categories": ["restauration", "audio"],
      "plannedPhase": 4
    },
    {
      "id": "ostrel-lens",
      "name": {"fr": "Ostrel Lens"},
      "summary": {"fr": "Trouve le tempo, la tonalité, les accords et la structure d’un morceau."},
      "categories": ["analyse"],
      "plannedPhase": 4
    },
    {
      "id": "parvo-take",
      "name": {"fr": "Parvo Take"},
      "summary": {"fr": "Enregistre un micro, une guitare ou une entrée ligne sur plusieurs pistes."},
      "categories": ["production", "musiciens", "chanteurs"],
      "plannedPhase": 4
    },
    {
      "id": "tessor-slicer",
      "name": {"fr": "Tessor Slicer"},
      "summary": {"fr": "Découpe des échantillons, les met en boucle et les exporte."},
      "categories": ["production", "composition"],
      "plannedPhase": 4
    },
    {
      "id": "lyrika-stage",
      "name": {"fr": "Lyrika Stage"},
      "summary": {"fr": "Transforme un morceau en vidéo karaoké : paroles détectées, aperçu synchronisé et export MP4."},
      "categories": ["karaoke", "chanteurs"],
      "plannedPhase": 4
    },
    {
      "id": "rondel-mix",
      "name": {"fr": "Rondel Mix"},
      "summary": {"fr": "Enchaîne les morceaux avec des fondus et des tempos synchronisés."},
      "categories": ["audio", "production"],
      "plannedPhase": 4
    }
  ]
}
)json";
  // The view points at a string literal, which lives as long as the program, so a caller may keep
  // it without copying.
  return kJson;
}

}  // namespace zv::zmod
