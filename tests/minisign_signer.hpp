// A minisign key pair made for a test, and signatures in minisign's file format, so the
// updater's checks can be tried against packages signed right and wrong.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tapsmith::test {

class MinisignSigner {
 public:
  MinisignSigner() {
    // sodium_init must succeed before any other libsodium call here; a negative result aborts the
    // whole test process.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  // Base64 of the public-key file, as the program holds its key.
  std::string public_key() const {
    // The key record is the two-byte tag, then the 8-byte id, then the public key; the id ties
    // this key to every signature made by sign.
    std::string record = "Ed";
    record.append(reinterpret_cast<const char*>(id_.data()), id_.size());
    record.append(reinterpret_cast<const char*>(public_.data()), public_.size());
    // The result is encoded twice: the inner base64 makes the record the file's second line, and
    // the outer one turns the whole two-line file into one string.
    return base64("untrusted comment: minisign public key " + key_id_text() + "\n" +
                  base64(record) + "\n");
  }

  // Base64 of a signature file over `data`; `prehashed` signs its BLAKE2b-512 digest.
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string trusted_comment = "timestamp:1765700000\tfile:tapsmith") const {
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    // With prehashed, what gets signed is the unkeyed 64-byte BLAKE2b digest and the record tag is
    // "ED"; otherwise it is the raw bytes, tagged "Ed".
    if (prehashed) {
      std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash(digest.data(), digest.size(),
                         reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr,
                           reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                           secret_.data());
    }
    std::string record = prehashed ? "ED" : "Ed";
    record.append(reinterpret_cast<const char*>(id_.data()), id_.size());
    record.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    // The global signature covers the first signature followed by the trusted comment, so an
    // altered trusted comment fails while the data signature alone still verifies.
    std::vector<std::uint8_t> global_input(signature.begin(), signature.end());
    global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(),
                         secret_.data());
    return base64("untrusted comment: signature from minisign secret key\n" + base64(record) +
                  "\ntrusted comment: " + trusted_comment + "\n" +
                  base64(std::string(reinterpret_cast<const char*>(global.data()), global.size())) +
                  "\n");
  }

  static std::string base64(std::string_view bytes) {
    // The encoded length counts the terminating NUL: 3 input bytes give 5, which the resize below
    // trims to 4 characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  }

 private:
  std::string key_id_text() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Walks the id from its last byte to its first, so id bytes 01 02 … 08 print as
    // 0807060504030201.
    for (auto it = id_.rbegin(); it != id_.rend(); ++it) {
      out += kHex[*it >> 4];
      out += kHex[*it & 0xF];
    }
    return out;
  }

  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_{};
  // Random per instance and set only in the constructor, so keys and signatures of two signers
  // never share an id.
  std::array<std::uint8_t, 8> id_{};
};

}  // namespace tapsmith::test
