// Run after every test of the page: the rendered page unmounted, the fake window.__tapsmith
// and the local storage gone, so that no test sees what an earlier one left. Tests of the build
// scripts run in node, where there is no page.
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  if (typeof window === "undefined") return;
  cleanup();
  delete window.__tapsmith;
  localStorage.clear();
});
