// The error value every command rejects with, and the one reading of whatever was thrown as one. Its
// own file: the records, the command map and the IPC client all speak of it.
export interface AppError {
  code: string;
  params: Record<string, string>;
}

function describe(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "object" && e !== null && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  if (typeof e === "string") return e;
  try {
    const json = JSON.stringify(e);
    if (json !== undefined) return json;
  } catch {
    // a cyclic value: fall through to its plain text
  }
  return String(e);
}

/**
 * Whatever a command or the channel threw, as an AppError. Only an object whose `code` is a text is taken
 * as one (a DOMException's numeric code is not); its `params` keep their text values.
 */
export function toAppError(e: unknown): AppError {
  if (typeof e === "object" && e !== null && typeof (e as { code?: unknown }).code === "string") {
    const raw = (e as { params?: unknown }).params;
    const params: Record<string, string> = {};
    if (typeof raw === "object" && raw !== null) {
      for (const [k, v] of Object.entries(raw)) if (typeof v === "string") params[k] = v;
    }
    return { code: (e as { code: string }).code, params };
  }
  return { code: "unknown", params: { detail: describe(e) } };
}
