// Starts the whole page against a fake program, for the page's component tests.

import { act, render } from "@testing-library/react";
import { App } from "../components/App";
import type { Config } from "../config";
import { GUIDE_DONE_KEY, TERMS_CONSENT_KEY } from "../state/local_storage";
import {
  install_fake_bridge,
  settle,
  type FakeBridge,
  type Handler,
} from "./fake_bridge";

export interface StartOptions {
  config: Config;
  /** The terms were agreed earlier (default true). */
  terms?: boolean;
  /** The first-run guide was dismissed earlier (default true). */
  guideDone?: boolean;
  handlers?: Record<string, Handler>;
}

/** Renders the page with a fake program and waits for the configuration. */
export async function start_app({
  config,
  terms = true,
  guideDone = true,
  handlers = {},
}: StartOptions) {
  if (terms) localStorage.setItem(TERMS_CONSENT_KEY, "2026-11-01");
  if (guideDone) localStorage.setItem(GUIDE_DONE_KEY, "1");
  const fake = install_fake_bridge({
    load_config: () => config,
    save_config: () => [],
    set_input_enabled: () => null,
    hide_to_tray: () => null,
    "app|version": () => "0.1.18",
    ...handlers,
  });
  const view = render(<App />);
  await act(settle);
  return { fake, view };
}

/** The enabled values of every set_input_enabled sent so far. */
export function inputs_sent(fake: FakeBridge): unknown[] {
  return fake.calls("set_input_enabled").map((args) => args["enabled"]);
}

/** The configurations of every save_config sent so far. */
export function saves_sent(fake: FakeBridge): Config[] {
  return fake.calls("save_config").map((args) => args["config"] as Config);
}
