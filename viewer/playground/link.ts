// The program in the page's address: `#src=TEXT&args=TEXT` (each
// percent-encoded; `lang=code` for machine code), so that a link opens the
// page with the program as it was shared.

export interface Program {
  source: string;
  args: string;
  // The Lisp, or machine code.
  lisp: boolean;
}

// Machine code is one list whose first element is an instruction sign.
export function looksLikeCode(text: string): boolean {
  return /^\s*\(\s*\$/.test(text);
}

export function programFromHash(hash: string): Program | undefined {
  const fields = new Map<string, string>();
  for (const part of hash.replace(/^#/, "").split("&")) {
    const eq = part.indexOf("=");
    if (eq < 0) continue;
    try {
      fields.set(part.slice(0, eq), decodeURIComponent(part.slice(eq + 1)));
    } catch {
      // a field that is not percent-encoded text is left out
    }
  }
  const source = fields.get("src");
  if (source === undefined) return undefined;
  const lang = fields.get("lang");
  return {
    source,
    args: fields.get("args") ?? "",
    lisp: lang === undefined ? !looksLikeCode(source) : lang !== "code",
  };
}

export function hashOfProgram(p: Program): string {
  let hash = `#src=${encodeURIComponent(p.source)}`;
  if (p.args !== "") hash += `&args=${encodeURIComponent(p.args)}`;
  if (p.lisp === looksLikeCode(p.source)) hash += `&lang=${p.lisp ? "lisp" : "code"}`;
  return hash;
}
