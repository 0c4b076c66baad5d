// The notice shown once before the first scene: title, warning, terms,
// contact and instructions, in French, in code page 437.
#include "program/control/intro_screen.h"

#include "platform/services.h"
#include "program/core/globals.h"

// The 25 lines of the notice, in code page 437 (85h a grave, 8Ah e grave, 82h e
// acute, 88h e circumflex). Every line is shorter than 80 characters, so the
// notice fills the 25 rows of the text screen without wrapping or scrolling.
const std::array<std::string_view, kIntroLineCount> kIntroLines = {
    "ZELTRAN v 0.9",
    "",
    "Attention,",
    "  Le Hasard s'exprime "
    "\x85"
    " travers ce logiciel et votre inconscient",
    "  risque d'"
    "\x88"
    "tre marqu"
    "\x82"
    " par son message. Seuls de nombreux essais",
    "  de ce programme, pratiqu"
    "\x82"
    "s "
    "\x85"
    " vos riques et p"
    "\x82"
    "rils, pourront",
    "  montrer le caract"
    "\x8A"
    "re b"
    "\x82"
    "n"
    "\x82"
    "fique ou mal"
    "\x82"
    "fique de ses effets.",
    "",
    "Ce logiciel est distribu"
    "\x82"
    " librement: vous pouvez le copier et le donner",
    "\x85"
    " qui vous voulez, pourvu qu'il reste complet et sans modification et",
    "qu'il ne soit pas vendu. Il est fourni tel quel, sans aucune garantie;",
    "vous l'utilisez "
    "\x85"
    " vos propres risques.",
    "",
    "Vos remarques, vos id"
    "\x82"
    "es et vos contributions sont les bienvenues:",
    "elles aideront "
    "\x85"
    " faire les prochaines versions de ce programme.",
    "",
    "        Projet ZELTRAN",
    "        Suivi des demandes du projet, sur sa page d'accueil",
    "        D"
    "\x82"
    "crivez-y votre id"
    "\x82"
    "e, votre remarque ou votre probl"
    "\x8A"
    "me,",
    "        en pr"
    "\x82"
    "cisant le num"
    "\x82"
    "ro de version ci-dessus.",
    "",
    "Une carte VGA est n"
    "\x82"
    "cessaire au bon fonctionnement de ce programme.",
    "- Pour changer de sc"
    "\x8A"
    "ne ou pour interrompre un calcul: touche quelconque.",
    "- Pour sortir: ESC",
    "- Pour faire une pause: touche Pause                             (have fun !)",
};

void ShowIntroScreen() {
  SetVideoMode(0x03);
  for (int line = 0; line < kIntroLineCount - 1; ++line) WriteConsole(kIntroLines[line], true);
  // The last line stays without a line break, so that the screen does not scroll.
  WriteConsole(kIntroLines[kIntroLineCount - 1], false);
  LastKey = ReadChar();
}
