// Round trips of a stored DTE through the encryption service with the key in memory.
#include <benchmark/benchmark.h>

#include "merovan/models/crypto/aes_gcm_encryption_handler.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/base/base64_utils.h"
#include "merovan/models/crypto/in_memory_key_provider.h"

using namespace merovan;

namespace {

// A tax credit invoice (CCF) of about 6 KB, shaped like the stored ones:
// identification, issuer, receiver, a few items, summary, stamp and metadata.
Json make_dte()
{
    // The item list starts empty and is filled below. The .value() calls rely on these literals
    // being valid JSON.
    Json dte = JsonUtils::parse(R"({
  "identificacion": {"version": 3, "ambiente": "01", "tipoDte": "03",
    "numeroControl": "DTE-03-M001P001-000000000012345", "codigoGeneracion": "5E0B2A4C-7D1F-4E8A-9C3B-2F6D8A1E4B7C",
    "tipoModelo": 1, "tipoOperacion": 1, "tipoContingencia": null, "motivoContin": null,
    "fecEmi": "2025-03-14", "horEmi": "10:42:17", "tipoMoneda": "USD"},
  "documentoRelacionado": null,
  "emisor": {"nit": "06142803901121", "nrc": "2345678", "nombre": "DISTRIBUIDORA CENTROAMERICANA DE SUMINISTROS, S.A. DE C.V.",
    "codActividad": "46900", "descActividad": "Venta al por mayor de otros productos",
    "nombreComercial": "DICESA", "tipoEstablecimiento": "01",
    "direccion": {"departamento": "06", "municipio": "14", "complemento": "Boulevard Los Próceres, Edificio Torre Azul, Local 3-B, San Salvador"},
    "telefono": "22501234", "correo": "facturacion@dicesa.com.sv", "codEstableMH": "M001", "codEstable": "M001",
    "codPuntoVentaMH": "P001", "codPuntoVenta": "P001"},
  "receptor": {"nit": "06140101851019", "nrc": "1234567", "nombre": "FERRETERÍA Y MATERIALES EL CONSTRUCTOR, S.A. DE C.V.",
    "codActividad": "47521", "descActividad": "Venta al por menor de artículos de ferretería",
    "nombreComercial": "El Constructor", "direccion": {"departamento": "05", "municipio": "01",
    "complemento": "Km 28 Carretera al Puerto de La Libertad, Colonia Santa Elena, Santa Tecla"},
    "telefono": "25256789", "correo": "compras@elconstructor.com.sv"},
  "otrosDocumentos": null, "ventaTercero": null,
  "cuerpoDocumento": [],
  "resumen": {"totalNoSuj": 0.0, "totalExenta": 0.0, "totalGravada": 2450.75, "subTotalVentas": 2450.75,
    "descuNoSuj": 0.0, "descuExenta": 0.0, "descuGravada": 0.0, "porcentajeDescuento": 0.0, "totalDescu": 0.0,
    "tributos": [{"codigo": "20", "descripcion": "Impuesto al Valor Agregado 13%", "valor": 318.6}],
    "subTotal": 2450.75, "ivaPerci1": 0.0, "ivaRete1": 0.0, "reteRenta": 0.0, "montoTotalOperacion": 2769.35,
    "totalNoGravado": 0.0, "totalPagar": 2769.35,
    "totalLetras": "DOS MIL SETECIENTOS SESENTA Y NUEVE 35/100 DÓLARES", "saldoFavor": 0.0, "condicionOperacion": 2,
    "pagos": [{"codigo": "05", "montoPago": 2769.35, "referencia": "TRF-88231", "plazo": "01", "periodo": 30}],
    "numPagoElectronico": null},
  "extension": {"nombEntrega": "Carlos Méndez", "docuEntrega": "04567891-2", "nombRecibe": "Ana Lucía Pérez",
    "docuRecibe": "03456789-1", "observaciones": "Entrega en bodega principal", "placaVehiculo": "C123456"},
  "apendice": null,
  "selloRecepcion": "20252F8A1C3E4B5D6F7A8B9C0D1E2F3A4B5CXYZW",
  "_merovan": {"current_period": "2025-03", "date_source": "DTE",
    "mh_status": {"status": "success", "details": "PROCESADO", "extended_details": ""},
    "email_metadata": {"email_date": "Fri, 14 Mar 2025 10:45:02 -0600", "email_sender": "facturacion@dicesa.com.sv"}}
})")
                   .value();
    const char* items[] = {"Cemento gris tipo GU, bolsa de 42.5 kg",
                           "Varilla de hierro corrugado 3/8\" x 6 m",
                           "Tubo PVC 1/2\" 315 PSI x 6 m",
                           "Pintura látex blanco hueso, cubeta 5 galones",
                           "Clavo de acero 2 1/2\", caja de 25 lb",
                           "Malla electrosoldada 6x6 10/10, rollo",
                           "Bloque de concreto 15x20x40 cm",
                           "Alambre de amarre calibre 16, rollo 50 lb",
                           "Lámina galvanizada acanalada calibre 26 x 12 pies"};
    // A reference into dte, so lines added through it are seen by the size test of the loop, which
    // writes out the whole document again before each round.
    Json& body = dte["cuerpoDocumento"];
    // Adds lines until the compact text reaches 6,000 bytes, so the document ends at or just above
    // that size. The summary is left as it is: its total stays 2450.75 however many lines are
    // added.
    for (int i = 0; JsonUtils::dump(dte, JsonUtils::Form::CompactAscii).size() < 6000; ++i) {
        body.push_back(JsonUtils::parse(R"({"numItem": 1, "tipoItem": 1, "numeroDocumento": null, "codigo": "MAT-00417",
          "codTributo": null, "descripcion": "", "cantidad": 25.0, "uniMedida": 59, "precioUni": 9.85, "montoDescu": 0.0,
          "ventaNoSuj": 0.0, "ventaExenta": 0.0, "ventaGravada": 246.25, "tributos": ["20"], "psv": 0.0, "noGravado": 0.0})")
                           .value());
        // Line numbers start at 1 and the nine descriptions repeat: the tenth line, if reached,
        // has i = 9 and takes the first description again. The rest of a line is the same each
        // time.
        body.back()["numItem"] = i + 1;
        body.back()["descripcion"] = items[i % 9];
    }
    return dte;
}

// Times encryption and decryption together, with one SecurityModel for the whole loop. The library
// may call this function several times to settle the number of rounds; each call has its own
// provider, so the read count starts afresh.
void BM_EncryptDecryptDte(benchmark::State& state)
{
    auto provider =
        std::make_shared<InMemoryKeyProvider>(Base64Utils::encode(AESGCMEncryptionHandler::random_key().value()));
    const SecurityModel sm(provider);
    const Json dte = make_dte();
    // Measured once outside the loop, in the same form that make_dte uses for its limit, so the
    // reported size is at least 6,000 bytes.
    const std::size_t plain_size = JsonUtils::dump(dte, JsonUtils::Form::CompactAscii).size();
    for (auto _ : state) {
        Result<std::optional<Json>> envelope = sm.encrypt_field(dte);
        // Two things can be missing: the result may be a failure, or a success that holds no
        // value. Both are ruled out before the double dereference below, and the break ends the
        // loop after the error.
        if (!envelope || !*envelope) {
            state.SkipWithError("the value was not encrypted");
            break;
        }
        Result<std::optional<Json>> back = sm.decrypt_field(**envelope);
        // Keeps the compiler from dropping the decryption, whose result is otherwise unused.
        benchmark::DoNotOptimize(back);
    }
    // Checks that the key was fetched a single time over all rounds. Were it read again per call,
    // the figures would include the provider and not just the cipher work.
    if (provider->read_count() != 1)
        state.SkipWithError("the key was read more than once");
    state.counters["plaintext_bytes"] = static_cast<double>(plain_size);
    // kIsRate divides the count by the measured time, which is processor time here because
    // UseRealTime is not set: 10,000 rounds in 2 s show as 5,000 per second.
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncryptDecryptDte)->Unit(benchmark::kMicrosecond);

// The two halves, to see where the time goes.
void BM_EncryptDte(benchmark::State& state)
{
    // A constant key of 32 bytes, the size for AES-256, in the Base64 form the provider is given
    // elsewhere.
    const SecurityModel sm(std::make_shared<InMemoryKeyProvider>(Base64Utils::encode(std::string(32, 'k'))));
    const Json dte = make_dte();
    for (auto _ : state)
        benchmark::DoNotOptimize(sm.encrypt_field(dte));
}
BENCHMARK(BM_EncryptDte)->Unit(benchmark::kMicrosecond);

// The envelope is made once, before timing, by the same model that opens it, since decryption
// needs the same key. That call also takes any first-use work of the model out of the loop.
void BM_DecryptDte(benchmark::State& state)
{
    const SecurityModel sm(std::make_shared<InMemoryKeyProvider>(Base64Utils::encode(std::string(32, 'k'))));
    // The first value() opens the result and the second the optional inside it, so an encryption
    // that gave nothing ends here and not in the timed loop.
    const Json envelope = sm.encrypt_field(make_dte()).value().value();
    for (auto _ : state)
        benchmark::DoNotOptimize(sm.decrypt_field(envelope));
}
BENCHMARK(BM_DecryptDte)->Unit(benchmark::kMicrosecond);

}  // namespace
