"""The transcription's word handling, in process: pieces glued into words, and the two filters."""

import pytest

from zorvane_worker import __main__ as worker


def words(*texts):
    return [{"w": t, "s": float(i), "e": i + 0.5} for i, t in enumerate(texts)]


def texts(ws):
    return [w["w"] for w in ws]


@pytest.mark.parametrize(
    "chunks, expected",
    [
        # "j" and "'ai" give one word that ends where the second piece ends.
        ([(" j", 1.0, 1.2), ("'ai", 1.2, 1.5)], [("j'ai", 1.0, 1.5)]),
        # A missing end is the start plus 0.3 s, also when a glued piece brings it.
        ([(" là", 2.0, None)], [("là", 2.0, 2.3)]),
        ([(" aujourd", 1.0, 1.4), ("'hui", 1.4, None)], [("aujourd'hui", 1.0, 1.7)]),
        # Blank pieces and pieces without a start are skipped; they do not close the open word.
        ([(" un", 0.0, 0.4), ("  ", 0.4, 0.5), ("deux", None, 0.9)], [("un", 0.0, 0.4)]),
        # A first piece without a space opens a word, stripped.
        ([("'ai ", 0.0, 0.2), (" vu", 0.3, 0.6)], [("'ai", 0.0, 0.2), ("vu", 0.3, 0.6)]),
    ],
)
def test_pieces_make_words(chunks, expected):
    pieces = [{"text": t, "timestamp": (s, e)} for t, s, e in chunks]
    assert [(w["w"], w["s"], pytest.approx(w["e"])) for w in worker._window_words(pieces)] == expected


@pytest.mark.parametrize(
    "sung, kept",
    [
        (["la"] * 40, ["la"] * 4),
        (["la"] * 4 + ["do"], ["la"] * 4 + ["do"]),
        (["la"] * 5 + ["do"], ["la"] * 4 + ["do"]),
        # Keys are stripped and in lower case.
        (["La", " la", "LA ", "la", "la"], ["La", " la", "LA ", "la"]),
        (["oh", "yeah"] * 6, ["oh", "yeah"] * 4),
        # A group of eight repeats; a group of nine is out of reach.
        (list("abcdefgh") * 5, list("abcdefgh") * 4),
        (list("abcdefghi") * 5, list("abcdefghi") * 5),
        # Marks of all group lengths add up: the single-word loop inside goes, then the pair loop.
        (["x"] * 6 + ["a", "b"] * 5, ["x"] * 4 + ["a", "b"] * 4),
        (["un", "deux", "un", "trois"], ["un", "deux", "un", "trois"]),
    ],
)
def test_loops_keep_four_repetitions(sung, kept):
    assert texts(worker._drop_loops(words(*sung))) == kept


def test_loops_keep_the_first_repetitions_with_their_times():
    out = worker._drop_loops(words(*(["mi"] * 10)))
    assert [w["s"] for w in out] == [0.0, 1.0, 2.0, 3.0]


@pytest.mark.parametrize(
    "sung, kept",
    [
        (["je", "chante", "Merci", "d'avoir", "regardé."], ["je", "chante"]),
        (["Thanks", "for", "watching!", "encore"], ["encore"]),
        (["oui", "thank", "you", "for", "watching", "oui"], ["oui", "oui"]),
        (["Merci", "d'avoir", "regardé", "cette", "vidéo…"], []),
        (["Sous-titrage", "Société", "Radio-Canada"], []),
        (["Société", "Radio-Canada", "!"], ["!"]),
        (["Sous-titres", "réalisés", "par", "la", "communauté", "d'Amara.org"], []),
        (["Sous-titrage", "ST'", "501"], []),
        # Only whole phrases go: a lone "merci" is a sung word.
        (["merci", "beaucoup"], ["merci", "beaucoup"]),
        (["thanks", "for", "the", "watching"], ["thanks", "for", "the", "watching"]),
    ],
)
def test_outros_removed_wherever_they_are(sung, kept):
    assert texts(worker._drop_outros(words(*sung))) == kept
