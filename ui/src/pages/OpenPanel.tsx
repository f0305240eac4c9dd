// The "/bibliotheque" address: opens the library drawer, then leaves the address so that the screen the
// user came from stays in place.
import { useEffect, useRef } from "react";
import { useNavigate } from "react-router";
import { useUi } from "../stores/ui";

export function OpenPanel({ panel }: { panel: "library" }) {
  const navigate = useNavigate();
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    done.current = true;
    if (panel === "library") useUi.getState().setLibraryOpen(true);
    const index = (window.history.state as { idx?: number } | null)?.idx ?? 0;
    if (index > 0) navigate(-1);
    else navigate("/", { replace: true });
  }, [navigate, panel]);
  return null;
}
