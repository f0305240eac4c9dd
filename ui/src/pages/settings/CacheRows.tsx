// The cache's rows: what it holds, the button that empties it, and its size limit. The size is read again
// when a trim job starts or ends.
import { useEffect, useState } from "react";
import { useT } from "../../i18n";
import { formatBytes } from "../../core/format";
import type { AppError } from "../../core/appError";
import { inShell } from "../../core/ipc";
import { tMessage } from "../../core/messages";
import { isActive, useJobs } from "../../stores/jobs";
import { useSettings } from "../../stores/settings";
import { useStorage } from "../../stores/storage";
import { Button } from "../../components/Button";
import { ErrorBanner } from "../../components/ErrorBanner";
import { Trash } from "../../components/icons";
import { Row } from "./Row";
import { Segmented } from "./Segmented";

export const CACHE_SIZES_GB = [1, 2, 5, 10, 20] as const;

export function CacheRows() {
  const t = useT();
  const cacheMaxMb = useSettings((s) => s.settings.cacheMaxMb);
  const language = useSettings((s) => s.settings.language);
  const update = useSettings((s) => s.update);
  const trimming = useJobs((s) => Object.values(s.jobs).some((j) => j.kind === "cache.trim" && isActive(j)));
  const info = useStorage((s) => s.info);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!inShell) return;
    let live = true;
    useStorage
      .getState()
      .load()
      .catch((e: AppError) => live && setError(tMessage(e)));
    return () => {
      live = false;
    };
  }, [trimming]);

  async function clear() {
    try {
      await useStorage.getState().clearCache();
    } catch (e) {
      setError(tMessage(e as AppError));
    }
  }

  const status = trimming
    ? t("settings.cacheClearing")
    : !inShell
      ? t("settings.desktopOnly")
      : info
        ? t("settings.cacheUsed", { size: formatBytes(info.cacheBytes, language) })
        : "";

  return (
    <>
      <Row label={t("settings.cache")} hint={t("settings.cacheHint")}>
        <span className="settings-status" aria-live="polite">
          {status}
        </span>
        <Button disabled={!inShell || trimming || info?.cacheBytes === 0} onClick={() => void clear()}>
          <Trash size={16} />
          {t("settings.cacheClear")}
        </Button>
      </Row>
      <Row label={t("settings.cacheMax")} hint={t("settings.cacheMaxHint")}>
        <Segmented
          label={t("settings.cacheMax")}
          value={cacheMaxMb}
          options={CACHE_SIZES_GB.map((gb) => ({ value: gb * 1024, label: `${gb} Go` }))}
          onChange={(mb) => void update({ cacheMaxMb: mb })}
        />
      </Row>
      {error !== null && <ErrorBanner message={error} closeText={t("common.close")} onClose={() => setError(null)} />}
    </>
  );
}
