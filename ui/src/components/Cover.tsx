// A library file's cover, read from the covers folder through the asset scheme; a note when there is
// none or it cannot be shown. A path that failed is not tried again while the element lives.
import { useState } from "react";
import { convertFileSrc } from "../core/ipc";
import { Music } from "./icons";

export function Cover({ path, size = 40 }: { path?: string | null; size?: number }) {
  const [failed, setFailed] = useState<string | null>(null);
  const shown = path !== undefined && path !== null && path !== "" && path !== failed ? path : null;
  return (
    <span className="cover" style={{ width: size, height: size }}>
      {shown !== null ? (
        <img
          className="cover__image"
          src={convertFileSrc(shown)}
          alt=""
          loading="lazy"
          decoding="async"
          draggable={false}
          onError={() => setFailed(shown)}
        />
      ) : (
        <Music size={Math.round(0.45 * size)} className="cover__placeholder" data-testid="cover-placeholder" />
      )}
    </span>
  );
}
