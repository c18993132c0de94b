// The framework's application information, loaded on demand: only the version is asked.

import { invoke } from "./client";

/** The program's version, as "0.1.18". */
export function get_version(): Promise<string> {
  return invoke("app|version");
}
