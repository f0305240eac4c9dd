import { describe, expect, test } from "vitest";
import { localDetail } from "./details";
import { tMessage } from "./messages";

describe("a failure's detail in French", () => {
  test.each([
    // The program's own form: the system's text and its number.
    ["Read-only file system (os error 30)", "le disque ou le dossier est en lecture seule"],
    ["No space left on device (os error 28)", "le disque est plein"],
    ["Disk quota exceeded (os error 122)", "le disque est plein"],
    ["Permission denied (os error 13)", "le système refuse l'accès à cet emplacement"],
    ["Operation not permitted (os error 1)", "le système refuse l'accès à cet emplacement"],
    ["No such file or directory (os error 2)", "le fichier ou le dossier est introuvable"],
    ["File name too long (os error 36)", "le nom du fichier est trop long"],
    // The number decides, whatever language the system wrote its text in.
    [
      "Système de fichiers accessible en lecture seulement (os error 30)",
      "le disque ou le dossier est en lecture seule",
    ],
    // Without a number: the system's English text.
    ["Read-only file system", "le disque ou le dossier est en lecture seule"],
    ["No space left on device", "le disque est plein"],
    // curl's and libav's messages.
    ["Could not resolve host: catalogue.example", "serveur introuvable"],
    ["Couldn't resolve host name", "serveur introuvable"],
    ["Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", "le serveur ne répond pas"],
    ["Operation timed out after 30000 milliseconds with 0 bytes received", "le délai d'attente est dépassé"],
    ["Invalid data found when processing input", "son contenu est illisible"],
    ["Failure when receiving data from the peer", "la connexion a été coupée pendant le transfert"],
    ["Failed sending data to the peer", "la connexion a été coupée pendant le transfert"],
    ["Transferred a partial file", "le transfert s'est arrêté avant la fin du fichier"],
    ["transfer closed with 990 bytes remaining to read", "le transfert s'est arrêté avant la fin du fichier"],
    ["Empty reply from server", "le serveur n'a rien répondu"],
    ["Malformed input to a URL function", "l'adresse du serveur n'est pas valide"],
    ["Unsupported URL scheme", "l'adresse du serveur n'est pas valide"],
    ["Unsupported protocol", "l'adresse du serveur n'est pas valide"],
    // The program's own words where its data keeps them: a path that is no text, the update service's.
    ["path contains invalid UTF-8 characters", "le chemin contient des caractères qui ne forment pas un texte valide"],
    [
      "Could not fetch a valid release JSON from the remote",
      "le serveur des mises à jour n'a pas proposé de version valide",
    ],
    [
      "missing field `version` in the release manifest",
      "le serveur des mises à jour n'a pas proposé de version valide",
    ],
    ["Download request failed with status: 403", "le serveur a refusé le téléchargement (code 403)"],
    [
      "signature verification failed: the package does not match its signature",
      "la signature du paquet ne correspond pas, il a été refusé",
    ],
    ["the signature's trusted comment names no version", "la signature du paquet ne correspond pas, il a été refusé"],
    [
      "the package was signed for version 1.0.1, not 1.2.0",
      "la signature du paquet ne correspond pas, il a été refusé",
    ],
    // Outside a device's message, a busy resource is a file another program holds.
    ["Device or resource busy (os error 16)", "le fichier est occupé par un autre programme"],
    // FFmpeg names its input before the failure; the sentence around names the file already.
    ["file:/tmp/zv/vide.wav: Invalid data found when processing input", "son contenu est illisible"],
    ["file:/tmp/zv/texte.mp3: Invalid argument", "son contenu est illisible"],
    ["file:/tmp/zv/a: b.mp3: No such file or directory", "le fichier ou le dossier est introuvable"],
    // FFmpeg's closing word names no cause; neither FFmpeg nor a conversion is the musician's concern.
    ["Conversion failed!", "le fichier ne peut pas être lu, son contenu est abîmé ou d'un format inconnu"],
    // The archive reader's: no zip, one that would fill the disk, one that cannot be unpacked.
    ["not a zip archive (no central directory found)", "ce n'est pas une archive zip"],
    ["members overlap", "elle se décompresserait en bien plus que sa taille, ce qu'aucun projet ne fait"],
    [
      "unpacks to far more than its size",
      "elle se décompresserait en bien plus que sa taille, ce qu'aucun projet ne fait",
    ],
    ["encrypted members are not supported", "elle est protégée par un mot de passe"],
    ["CRC mismatch in a member", "l'archive est abîmée ou d'un format non pris en charge"],
    ["unsupported compression method 14", "l'archive est abîmée ou d'un format non pris en charge"],
    // The decoding library's failures, by the number the back end writes after its words.
    ["Header missing (av error -1094995529)", "son contenu est illisible"],
    ["Invalid data found when processing input (av error -1094995529)", "son contenu est illisible"],
    ["End of file (av error -541478725)", "le fichier s'arrête avant la fin attendue"],
    ["Decoder not found (av error -1128613112)", "son codage audio n'est pas pris en charge"],
    [
      "Not yet implemented in FFmpeg, patches welcome (av error -1163346256)",
      "il utilise une variante de son format que le décodeur ne lit pas",
    ],
    ["Internal bug, should not have happened (av error -558323010)", "le décodeur n'a pas pu le lire"],
    ["invalid block type (av error -1094995529)", "son contenu est illisible"],
    // The number decides over the words; a system error of the library carries the system's number.
    ["Input/output error (av error -541478725)", "le fichier s'arrête avant la fin attendue"],
    ["Input/output error (os error 5)", "le disque ne répond pas correctement (erreur de lecture ou d'écriture)"],
    // Outside FFmpeg's input, an invalid argument says nothing the page can explain.
    ["Invalid argument", "Invalid argument"],
    // The program's words that name the file stay; the system's after " : " are said in French.
    [
      "« mix.wav » dans le dossier /proc : No such file or directory (os error 2)",
      "« mix.wav » dans le dossier /proc : le fichier ou le dossier est introuvable",
    ],
    [
      "« a : b.wav » dans le dossier /x : y : Read-only file system (os error 30)",
      "« a : b.wav » dans le dossier /x : y : le disque ou le dossier est en lecture seule",
    ],
    // Words after " : " the page does not know: the whole as received.
    ["« mix.wav » n'est pas un fichier ordinaire", "« mix.wav » n'est pas un fichier ordinaire"],
    ["« mix.wav » dans le dossier /x : fichier déjà fermé", "« mix.wav » dans le dossier /x : fichier déjà fermé"],
    // Unknown, or the program's own French: as received.
    ["aucun son", "aucun son"],
    ["Weird error (os error 9999)", "Weird error (os error 9999)"],
    ["", ""],
  ])("%j", (detail, french) => expect(localDetail(detail)).toBe(french));

  // A sound device's failure: the program's French words and the device's name stay, the system's are said
  // of the device.
  test.each([
    [
      "impossible d'ouvrir le périphérique ALSA « hw:1,0 » : Device or resource busy",
      "impossible d'ouvrir le périphérique ALSA « hw:1,0 » : le périphérique est occupé par une autre application",
    ],
    [
      "impossible d'ouvrir le périphérique ALSA « hw:CARD=USB,DEV=0 » : No such device",
      "impossible d'ouvrir le périphérique ALSA « hw:CARD=USB,DEV=0 » : le périphérique est introuvable ou a été débranché",
    ],
    [
      "impossible d'ouvrir le périphérique ALSA « hw:9,0 » : No such file or directory",
      "impossible d'ouvrir le périphérique ALSA « hw:9,0 » : le périphérique est introuvable ou a été débranché",
    ],
    [
      "préparation impossible sur « default » : Broken pipe",
      "préparation impossible sur « default » : le flux audio a été interrompu",
    ],
    [
      "impossible de démarrer la capture ALSA : Permission denied",
      "impossible de démarrer la capture ALSA : le système refuse l'accès au périphérique",
    ],
    ["Input/output error", "le périphérique ne répond pas correctement"],
    // Unknown system words, and the program's own French, as received.
    [
      "fréquence 44100 Hz non prise en charge sur « hw:0,0 » : Invalid argument",
      "fréquence 44100 Hz non prise en charge sur « hw:0,0 » : Invalid argument",
    ],
    ["le périphérique ne répond plus", "le périphérique ne répond plus"],
  ])("the device detail %j", (detail, french) => {
    for (const code of ["audio.deviceFailed", "audio.inputFailed"]) expect(localDetail(detail, code)).toBe(french);
  });

  test("every message that carries a detail shows it in French", () => {
    expect(tMessage({ code: "export.writeFailed", params: { detail: "Read-only file system" } })).toBe(
      "Le fichier n'a pas pu être écrit : le disque ou le dossier est en lecture seule",
    );
    expect(
      tMessage({
        code: "export.writeFailed",
        params: { detail: "« Mix.wav » dans le dossier /home/ana/Exports : No such file or directory (os error 2)" },
      }),
    ).toBe(
      "Le fichier n'a pas pu être écrit : « Mix.wav » dans le dossier /home/ana/Exports : le fichier ou le dossier est introuvable",
    );
    expect(tMessage({ code: "library.fileFailed", params: { name: "prise.ac3", detail: "Conversion failed!" } })).toBe(
      "prise.ac3 n'a pas pu être importé : le fichier ne peut pas être lu, son contenu est abîmé ou d'un format inconnu",
    );
    expect(
      tMessage({
        code: "library.fileFailed",
        params: { name: "a.mp3", detail: "Invalid data found when processing input" },
      }),
    ).toBe("a.mp3 n'a pas pu être importé : son contenu est illisible");
    expect(tMessage({ code: "io.error", params: { detail: "No space left on device (os error 28)" } })).toBe(
      "Erreur d'accès au disque : le disque est plein",
    );
    expect(
      tMessage({
        code: "audio.inputFailed",
        params: { detail: "impossible d'ouvrir le périphérique ALSA « hw:1,0 » : Device or resource busy" },
      }),
    ).toBe(
      "Le micro ne s'ouvre pas (impossible d'ouvrir le périphérique ALSA « hw:1,0 » : le périphérique est occupé par une autre application). Vérifiez qu'aucune autre application ne l'occupe et que le système autorise ZORVANE à l'utiliser.",
    );
    expect(tMessage({ code: "modules.network", params: { detail: "Transferred a partial file" } })).toMatch(
      /^Connexion impossible \(le transfert s'est arrêté avant la fin du fichier\)\./,
    );
  });
});
