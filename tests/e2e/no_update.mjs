// An update service with no update on offer, on the loopback interface: what a program under
// test or benchmark asks at start instead of the maker's server, so that nothing it does leaves
// the machine (a test build takes the address from TAPSMITH_UPDATE_ENDPOINT).

import http from "node:http";

let service = null;

/**
 * The manifest address of this process's service, which answers every request with 404 (no
 * update). Started at the first call; it does not keep the process alive.
 */
export function noUpdateEndpoint() {
  service ??= new Promise((resolve, reject) => {
    const server = http.createServer((request, response) => {
      request.resume();
      response.writeHead(404, { "Content-Type": "text/plain" }).end();
    });
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      server.unref();
      const { port } = server.address();
      resolve(`http://127.0.0.1:${port}/updates/tapsmith/latest.json`);
    });
  });
  return service;
}
