#!/usr/bin/env python3
"""Writes the DTE fixtures of tests/data/dte and checks every issued body
against the tax authority's JSON Schemas (python3-jsonschema; amounts are read
as decimals, since the schemas' multipleOf fails binary floating point).

Usage: make_fixtures.py SCHEMA_FOLDER OUTPUT_FOLDER"""
import base64, hashlib, json, os, sys, copy
from decimal import Decimal
import jsonschema

SCHEMAS = sys.argv[1]
OUT = sys.argv[2]

BUSINESS_NIT = '06142301001018'
BUSINESS_NRC = '2345678'


def gen_code(n):
    h = hashlib.sha1(('merovan-fixture-%d' % n).encode()).hexdigest().upper()
    return '%s-%s-%s-%s-%s' % (h[0:8], h[8:12], h[12:16], h[16:20], h[20:32])


def control(t, n, digits):
    return 'DTE-%s-M001P001-%s' % (t, str(n).zfill(digits))


def ident(t, version, n, digits, fec='2025-03-14', extra=None, motivo_key='motivoContin'):
    d = {
        'version': version, 'ambiente': '01', 'tipoDte': t,
        'numeroControl': control(t, n, digits), 'codigoGeneracion': gen_code(n),
        'tipoModelo': 1, 'tipoOperacion': 1, 'tipoContingencia': None, motivo_key: None,
        'fecEmi': fec, 'horEmi': '10:15:30', 'tipoMoneda': 'USD',
    }
    if extra:
        d.update(extra)
    return d


def direccion(compl='Calle Arce 1234, San Salvador'):
    return {'departamento': '06', 'municipio': '14', 'complemento': compl}


def emisor_full(nit='06140101901012', nrc='1234567', nombre='Distribuidora El Roble, S.A. de C.V.'):
    return {
        'nit': nit, 'nrc': nrc, 'nombre': nombre, 'codActividad': '46900',
        'descActividad': 'Venta al por mayor de otros productos', 'nombreComercial': 'El Roble',
        'tipoEstablecimiento': '01', 'direccion': direccion(), 'telefono': '22223333',
        'correo': 'facturas@elroble.example', 'codEstableMH': 'M001', 'codEstable': '0001',
        'codPuntoVentaMH': 'P001', 'codPuntoVenta': '0001',
    }


def emisor_short(**kw):
    e = emisor_full(**kw)
    for k in ('codEstableMH', 'codEstable', 'codPuntoVentaMH', 'codPuntoVenta'):
        del e[k]
    return e


def receptor_business():
    return {
        'nit': BUSINESS_NIT, 'nrc': BUSINESS_NRC, 'nombre': 'Panadería La Espiga, S.A. de C.V.',
        'codActividad': '10710', 'descActividad': 'Elaboración de productos de panadería',
        'nombreComercial': 'La Espiga', 'direccion': direccion('Avenida Independencia 45, Santa Tecla'),
        'telefono': '25556666', 'correo': 'compras@laespiga.example',
    }


def item_ccf(n, desc, qty, price, tributos=('20',)):
    venta = Decimal(qty) * Decimal(price)
    return {
        'numItem': n, 'tipoItem': 1, 'numeroDocumento': None, 'codigo': 'P%03d' % n, 'codTributo': None,
        'descripcion': desc, 'cantidad': float(qty), 'uniMedida': 59, 'precioUni': float(price),
        'montoDescu': 0.0, 'ventaNoSuj': 0.0, 'ventaExenta': 0.0, 'ventaGravada': float(venta),
        'tributos': list(tributos), 'psv': 0.0, 'noGravado': 0.0,
    }


def money(x):
    return float(Decimal(x))


def extension():
    return {'nombEntrega': 'Carlos Mejía', 'docuEntrega': '01234567-8', 'nombRecibe': 'Ana López',
            'docuRecibe': '98765432-1', 'observaciones': None, 'placaVehiculo': None}


def ext_short():
    e = extension()
    del e['placaVehiculo']
    return e


# --- The bodies, one per type ---------------------------------------------------

def fe_01():
    # Sold to a final consumer identified by DUI; amounts include VAT.
    return {
        'identificacion': ident('01', 1, 1, 15),
        'documentoRelacionado': None,
        'emisor': emisor_full(),
        'receptor': {
            'tipoDocumento': '13', 'numDocumento': '04567890-1', 'nrc': None, 'nombre': 'José Martínez',
            'codActividad': None, 'descActividad': None, 'direccion': None, 'telefono': None,
            'correo': 'jose.martinez@example.com',
        },
        'otrosDocumentos': None, 'ventaTercero': None,
        'cuerpoDocumento': [{
            'numItem': 1, 'tipoItem': 1, 'numeroDocumento': None, 'codigo': 'P001', 'codTributo': 'A8',
            'descripcion': 'Harina de trigo 25 kg', 'cantidad': 2.0, 'uniMedida': 59, 'precioUni': 56.5,
            'montoDescu': 0.0, 'ventaNoSuj': 0.0, 'ventaExenta': 0.0, 'ventaGravada': 113.0,
            'tributos': None, 'psv': 0.0, 'noGravado': 0.0, 'ivaItem': 13.0,
        }],
        'resumen': {
            'totalNoSuj': 0.0, 'totalExenta': 0.0, 'totalGravada': 113.0, 'subTotalVentas': 113.0,
            'descuNoSuj': 0.0, 'descuExenta': 0.0, 'descuGravada': 0.0, 'porcentajeDescuento': 0.0,
            'totalDescu': 0.0, 'tributos': None, 'subTotal': 113.0, 'ivaRete1': 0.0, 'reteRenta': 0.0,
            'montoTotalOperacion': 113.0, 'totalNoGravado': 0.0, 'totalPagar': 113.0,
            'totalLetras': 'CIENTO TRECE 00/100 USD', 'totalIva': 13.0, 'saldoFavor': 0.0,
            'condicionOperacion': 1,
            'pagos': [{'codigo': '01', 'montoPago': 113.0, 'referencia': None, 'plazo': None, 'periodo': None}],
            'numPagoElectronico': None,
        },
        'extension': None,
        'apendice': None,
    }


def fe_03():
    # Bought by the business: a CCF with VAT and FOVIAL, one item whose
    # description holds the text repairs' markers.
    return {
        'identificacion': ident('03', 3, 2, 15),
        'documentoRelacionado': None,
        'emisor': emisor_full(),
        'receptor': receptor_business(),
        'otrosDocumentos': None, 'ventaTercero': None,
        'cuerpoDocumento': [
            item_ccf(1, 'Diésel 10 galones', '10', '4.3', ('20', 'D1')),
            item_ccf(2, 'Servicio de entrega {zona}{norte}, [ruta 5, ]', '1', '57', ('20',)),
        ],
        'resumen': {
            'totalNoSuj': 0.0, 'totalExenta': 0.0, 'totalGravada': 100.0, 'subTotalVentas': 100.0,
            'descuNoSuj': 0.0, 'descuExenta': 0.0, 'descuGravada': 0.0, 'porcentajeDescuento': 0.0,
            'totalDescu': 0.0,
            'tributos': [
                {'codigo': '20', 'descripcion': 'Impuesto al Valor Agregado 13%', 'valor': 13.0},
                {'codigo': 'D1', 'descripcion': 'FOVIAL ($0.20 Ctvs. por galón)', 'valor': 2.0},
                {'codigo': 'C8', 'descripcion': 'COTRANS ($0.10 Ctvs. por galón)', 'valor': 1.0},
            ],
            'subTotal': 100.0, 'ivaPerci1': 0.0, 'ivaRete1': 1.0, 'reteRenta': 0.0,
            'montoTotalOperacion': 116.0, 'totalNoGravado': 0.0, 'totalPagar': 115.0,
            'totalLetras': 'CIENTO QUINCE 00/100 USD', 'saldoFavor': 0.0, 'condicionOperacion': 2,
            'pagos': [{'codigo': '05', 'montoPago': 115.0, 'referencia': 'Crédito 30 días', 'plazo': '01',
                       'periodo': 30}],
            'numPagoElectronico': None,
        },
        'extension': extension(),
        'apendice': [{'campo': 'pedido', 'etiqueta': 'Pedido', 'valor': 'PO-2025-0042'}],
    }


def related(t='03', n=2):
    return [{'tipoDocumento': t, 'tipoGeneracion': 2, 'numeroDocumento': gen_code(n), 'fechaEmision': '2025-03-14'}]


def note_item(n, desc, venta):
    return {
        'numItem': n, 'tipoItem': 1, 'numeroDocumento': gen_code(2), 'codigo': 'P001', 'codTributo': 'A8',
        'descripcion': desc, 'cantidad': 1.0, 'uniMedida': 59, 'precioUni': money(venta),
        'montoDescu': 0.0, 'ventaNoSuj': 0.0, 'ventaExenta': 0.0, 'ventaGravada': money(venta),
        'tributos': ['A8'],
    }


def note_resumen(gravada, iva, total, extra=None):
    r = {
        'totalNoSuj': 0.0, 'totalExenta': 0.0, 'totalGravada': money(gravada), 'subTotalVentas': money(gravada),
        'descuNoSuj': 0.0, 'descuExenta': 0.0, 'descuGravada': 0.0, 'totalDescu': 0.0,
        'tributos': [{'codigo': '20', 'descripcion': 'Impuesto al Valor Agregado 13%', 'valor': money(iva)}],
        'subTotal': money(gravada), 'ivaPerci1': 0.0, 'ivaRete1': 0.0, 'reteRenta': 0.0,
        'montoTotalOperacion': money(total), 'totalLetras': 'VEINTIDOS 60/100 USD', 'condicionOperacion': 1,
    }
    if extra:
        r.update(extra)
    return r


def fe_05():
    return {
        'identificacion': ident('05', 3, 3, 15, fec='2025-03-20'),
        'documentoRelacionado': related(),
        'emisor': emisor_short(),
        'receptor': receptor_business(),
        'ventaTercero': None,
        'cuerpoDocumento': [note_item(1, 'Devolución de mercadería dañada', '20')],
        'resumen': note_resumen('20', '2.6', '22.6'),
        'extension': ext_short(),
        'apendice': None,
    }


def fe_06():
    d = {
        'identificacion': ident('06', 3, 4, 15, fec='2025-03-21'),
        'documentoRelacionado': related(),
        'emisor': emisor_short(),
        'receptor': receptor_business(),
        'ventaTercero': None,
        'cuerpoDocumento': [note_item(1, 'Intereses por mora', '19.99')],
        'resumen': note_resumen('19.99', '2.6', '22.59', {'numPagoElectronico': None}),
        'extension': ext_short(),
        'apendice': None,
    }
    d['resumen']['totalLetras'] = 'VEINTIDOS 59/100 USD'
    return d


def fe_07():
    # The business withholds 1 % VAT from its supplier: it issues the 07.
    e = emisor_full(nit=BUSINESS_NIT, nrc=BUSINESS_NRC, nombre='Panadería La Espiga, S.A. de C.V.')
    for k in ('codEstableMH', 'codEstable', 'codPuntoVentaMH', 'codPuntoVenta'):
        del e[k]
    e.update({'codigoMH': 'M001', 'codigo': '0001', 'puntoVentaMH': 'P001', 'puntoVenta': '0001'})
    return {
        'identificacion': ident('07', 1, 5, 18, fec='2025-03-22'),
        'emisor': e,
        'receptor': {
            'tipoDocumento': '36', 'numDocumento': '06140101901012', 'nrc': '1234567',
            'nombre': 'Distribuidora El Roble, S.A. de C.V.', 'codActividad': '46900',
            'descActividad': 'Venta al por mayor de otros productos', 'nombreComercial': 'El Roble',
            'direccion': direccion(), 'telefono': '22223333', 'correo': 'facturas@elroble.example',
        },
        'cuerpoDocumento': [{
            'numItem': 1, 'tipoDte': '03', 'tipoDoc': 2, 'numDocumento': gen_code(2), 'fechaEmision': '2025-03-14',
            'montoSujetoGrav': 100.0, 'codigoRetencionMH': '22', 'ivaRetenido': 1.0,
            'descripcion': 'Retención IVA 1% sobre CCF',
        }],
        'resumen': {'totalSujetoRetencion': 100.0, 'totalIVAretenido': 1.0, 'totalIVAretenidoLetras': 'UNO 00/100 USD'},
        'extension': None,
        'apendice': None,
    }


def fe_11():
    e = emisor_full(nit=BUSINESS_NIT, nrc=BUSINESS_NRC, nombre='Panadería La Espiga, S.A. de C.V.')
    e.update({'tipoItemExpor': 1, 'recintoFiscal': None, 'regimen': None})
    return {
        'identificacion': ident('11', 1, 6, 18, fec='2025-03-25', motivo_key='motivoContigencia'),
        'emisor': e,
        'receptor': {
            'nombre': 'Bakery Imports LLC', 'codPais': '9450', 'nombrePais': 'Estados Unidos',
            'complemento': '100 Main Street, Houston, TX', 'tipoDocumento': '37', 'numDocumento': 'US-77-1234567',
            'nombreComercial': None, 'tipoPersona': 2, 'descActividad': 'Importación de alimentos',
            'telefono': None, 'correo': 'orders@bakery.example',
        },
        'otrosDocumentos': None, 'ventaTercero': None,
        'cuerpoDocumento': [{
            'numItem': 1, 'codigo': 'X001', 'descripcion': 'Pan dulce congelado, caja de 24', 'cantidad': 50.0,
            'uniMedida': 59, 'precioUni': 10.07, 'montoDescu': 0.0, 'ventaGravada': 503.5, 'tributos': ['C3'],
            'noGravado': 0.0,
        }],
        'resumen': {
            'totalGravada': 503.5, 'descuento': 0.0, 'porcentajeDescuento': 0.0, 'totalDescu': 0.0,
            'montoTotalOperacion': 503.5, 'totalNoGravado': 0.0, 'totalPagar': 503.5,
            'totalLetras': 'QUINIENTOS TRES 50/100 USD', 'condicionOperacion': 1,
            'pagos': [{'codigo': '04', 'montoPago': 503.5, 'referencia': None, 'plazo': None, 'periodo': None}],
            'codIncoterms': None, 'descIncoterms': None, 'observaciones': None, 'flete': None,
            'numPagoElectronico': None, 'seguro': None,
        },
        'apendice': None,
    }


def fe_14():
    # The business buys from a person outside the VAT register.
    return {
        'identificacion': ident('14', 1, 7, 18, fec='2025-03-26'),
        'emisor': {
            'nit': BUSINESS_NIT, 'nrc': BUSINESS_NRC, 'nombre': 'Panadería La Espiga, S.A. de C.V.',
            'codActividad': '10710', 'descActividad': 'Elaboración de productos de panadería',
            'direccion': direccion('Avenida Independencia 45, Santa Tecla'), 'telefono': '25556666',
            'codEstableMH': 'M001', 'codEstable': '0001', 'codPuntoVentaMH': 'P001', 'codPuntoVenta': '0001',
            'correo': 'compras@laespiga.example',
        },
        'sujetoExcluido': {
            'tipoDocumento': '13', 'numDocumento': '034567891', 'nombre': 'María Hernández',
            'codActividad': None, 'descActividad': None, 'direccion': direccion('Cantón El Jícaro, Chalatenango'),
            'telefono': None, 'correo': None,
        },
        'cuerpoDocumento': [{
            'numItem': 1, 'tipoItem': 1, 'cantidad': 30.0, 'codigo': None, 'uniMedida': 59,
            'descripcion': 'Huevos, cartón de 30', 'precioUni': 4.5, 'montoDescu': 0.0, 'compra': 135.0,
        }],
        'resumen': {
            'totalCompra': 135.0, 'descu': 0.0, 'totalDescu': 0.0, 'subTotal': 135.0, 'ivaRete1': 0.0,
            'reteRenta': 13.5, 'totalPagar': 121.5, 'totalLetras': 'CIENTO VEINTIUNO 50/100 USD',
            'condicionOperacion': 1,
            'pagos': [{'codigo': '01', 'montoPago': 121.5, 'referencia': None, 'plazo': None, 'periodo': None}],
            'observaciones': None,
        },
        'apendice': None,
    }


def fe_15():
    # A donation received by the business's foundation partner; the business donates.
    return {
        'identificacion': {
            'version': 1, 'ambiente': '01', 'tipoDte': '15', 'numeroControl': control('15', 8, 18),
            'codigoGeneracion': gen_code(8), 'tipoModelo': 1, 'tipoOperacion': 1, 'fecEmi': '2025-03-28',
            'horEmi': '16:45:00', 'tipoMoneda': 'USD',
        },
        'donatario': {
            'tipoDocumento': '36', 'numDocumento': '06140505951017', 'nrc': '7654321',
            'nombre': 'Fundación Pan para Todos', 'codActividad': '94990',
            'descActividad': 'Actividades de otras asociaciones', 'nombreComercial': None,
            'tipoEstablecimiento': '02', 'direccion': direccion('Colonia Escalón, San Salvador'),
            'telefono': '22001100', 'correo': 'donaciones@pan.example', 'codEstableMH': None, 'codEstable': None,
            'codPuntoVentaMH': None, 'codPuntoVenta': None,
        },
        'donante': {
            'tipoDocumento': '36', 'numDocumento': BUSINESS_NIT, 'nrc': BUSINESS_NRC,
            'nombre': 'Panadería La Espiga, S.A. de C.V.', 'codActividad': '10710',
            'descActividad': 'Elaboración de productos de panadería',
            'direccion': direccion('Avenida Independencia 45, Santa Tecla'), 'telefono': '25556666',
            'correo': 'compras@laespiga.example', 'codDomiciliado': 1, 'codPais': '9300',
        },
        'otrosDocumentos': [{'codDocAsociado': 1, 'descDocumento': 'Acta de entrega',
                             'detalleDocumento': 'Acta 15/2025'}],
        'cuerpoDocumento': [{
            'numItem': 1, 'tipoDonacion': 1, 'descripcion': 'Donación en efectivo', 'cantidad': 1.0,
            'codigo': None, 'uniMedida': 99, 'valor': 250.0, 'valorUni': 250.0, 'depreciacion': 0.0,
        }],
        'resumen': {'valorTotal': 250.0, 'totalLetras': 'DOSCIENTOS CINCUENTA 00/100 USD',
                    'pagos': [{'codigo': '01', 'montoPago': 250.0, 'referencia': 'Recibo 0150'}]},
        'apendice': None,
    }


TYPES = {
    '01': ('fe-fc-v1.json', fe_01, 'factura'),
    '03': ('fe-ccf-v3.json', fe_03, 'credito_fiscal'),
    '05': ('fe-nc-v3.json', fe_05, 'nota_credito'),
    '06': ('fe-nd-v3.json', fe_06, 'nota_debito'),
    '07': ('fe-cr-v1.json', fe_07, 'retencion'),
    '11': ('fe-fex-v1.json', fe_11, 'exportacion'),
    '14': ('fe-fse-v1.json', fe_14, 'sujeto_excluido'),
    '15': ('fe-cd-v1.json', fe_15, 'donacion'),
}


def b64url(b):
    return base64.urlsafe_b64encode(b).rstrip(b'=').decode()


def jws(body, header=None):
    header = header or {'alg': 'RS512'}
    h = b64url(json.dumps(header, separators=(',', ':')).encode())
    p = b64url(json.dumps(body, separators=(',', ':'), ensure_ascii=False).encode())
    s = b64url(hashlib.sha512(p.encode()).digest() * 4)  # stands in for a 256-byte RSA signature
    return '%s.%s.%s' % (h, p, s)


def stamp(body):
    code = body['identificacion']['codigoGeneracion']
    return '2025' + hashlib.sha1(code.encode()).hexdigest().upper()[:36]


def delivered(body, **kw):
    d = copy.deepcopy(body)
    d['firmaElectronica'] = jws(body, **kw)
    d['selloRecibido'] = stamp(body)
    return d


def dump(obj):
    return json.dumps(obj, ensure_ascii=False, indent=2) + '\n'


def check(schema_file, body):
    schema = json.load(open(os.path.join(SCHEMAS, schema_file)), parse_float=Decimal)
    inst = json.loads(json.dumps(body), parse_float=Decimal)
    v = jsonschema.Draft7Validator(schema, format_checker=jsonschema.FormatChecker())
    errs = sorted(v.iter_errors(inst), key=lambda e: list(e.path))
    for e in errs:
        print('  %s: %s: %s' % (schema_file, '/'.join(map(str, e.path)), e.message[:200]))
    return not errs


def write(rel, data):
    path = os.path.join(OUT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data if isinstance(data, bytes) else data.encode('utf-8'))


ok = True
bodies = {}
for t, (schema_file, fn, name) in TYPES.items():
    body = fn()
    bodies[t] = body
    if not check(schema_file, body):
        ok = False
    write('issued/%s_%s.json' % (t, name), dump(body))
    write('delivered/%s_%s.json' % (t, name), dump(delivered(body)))
if not ok:
    sys.exit(1)

# Files that each break one rule of the validator (delivered 01 otherwise).
base = bodies['01']
test_env = copy.deepcopy(base)
test_env['identificacion']['ambiente'] = '00'
write('rules/test_environment.json', dump(delivered(test_env)))

unsigned = delivered(base)
del unsigned['firmaElectronica']
write('rules/unsigned.json', dump(unsigned))

urlsafe = delivered(base, header={'alg': 'RS512', 'kid': '\xff\xfe?>'})
assert '-' in urlsafe['firmaElectronica'].split('.')[0] or '_' in urlsafe['firmaElectronica'].split('.')[0]
write('rules/signature_header_urlsafe.json', dump(urlsafe))

for n in (39, 41):
    d = delivered(base)
    d['selloRecibido'] = (d['selloRecibido'] + 'ABC')[:n]
    write('rules/stamp_%d_chars.json' % n, dump(d))

no_ident = delivered(base)
del no_ident['identificacion']
write('rules/missing_identificacion.json', dump(no_ident))

# Shapes the loader repairs.
write('shapes/glued_objects.json',
      json.dumps(delivered(bodies['05']), ensure_ascii=False) + json.dumps(delivered(bodies['06']), ensure_ascii=False))
txt = dump(delivered(bodies['05']))
broken = txt.replace('    }\n  ],\n  "resumen"', '    },\n  ],\n  "resumen"', 1)
assert broken != txt
write('shapes/trailing_list_comma.json', broken)
write('shapes/text_around.json', 'Adjunto el DTE:\n' + dump(delivered(bodies['06'])) + '\n-- \nEnviado desde mi teléfono\n')
d07 = delivered(bodies['07'])
first = {k: d07[k] for k in list(d07)[:3]}
second = {k: d07[k] for k in list(d07)[3:]}
second['emisor'] = dict(first['emisor'], nombre='Panadería La Espiga (sucursal)')
write('shapes/list_of_objects.json', dump([first, second]))
write('shapes/wrapper_object.json', dump({'dte': delivered(bodies['11']), 'origen': 'portal'}))

# Encodings of the delivered 01 (accented names throughout).
text = dump(delivered(base))
write('encodings/utf8_bom.json', b'\xef\xbb\xbf' + text.encode('utf-8'))
write('encodings/utf16le_no_bom.json', text.encode('utf-16-le'))
write('encodings/utf16be_no_bom.json', text.encode('utf-16-be'))
write('encodings/utf16_bom.json', b'\xff\xfe' + text.encode('utf-16-le'))
write('encodings/windows1252.json', text.replace('Distribuidora', 'Distribuidora \u2018Roble\u2019').encode('cp1252'))
# 0x81 is undefined in Windows-1252: only Latin-1 decodes this one.
write('encodings/latin1_undefined_byte.json', text.encode('latin-1').replace('José'.encode('latin-1'), b'Jos\xe9\x81'))

# --- DTEs of the business as the VAT-return annexes take them -------------------
# Each is schema-checked like the bodies above and written as delivered.

def business_emisor(short=True):
    e = emisor_full(nit=BUSINESS_NIT, nrc=BUSINESS_NRC, nombre='Panadería La Espiga, S.A. de C.V.')
    e.update({'codActividad': '10710', 'descActividad': 'Elaboración de productos de panadería',
              'nombreComercial': 'La Espiga', 'direccion': direccion('Avenida Independencia 45, Santa Tecla'),
              'telefono': '25556666', 'correo': 'ventas@laespiga.example'})
    if short:
        for k in ('codEstableMH', 'codEstable', 'codPuntoVentaMH', 'codPuntoVenta'):
            del e[k]
    return e


def client_el_roble():
    r = receptor_business()
    r.update({'nit': '06140101901012', 'nrc': '1234567', 'nombre': 'Distribuidora El Roble, S.A. de C.V.',
              'codActividad': '46900', 'descActividad': 'Venta al por mayor de otros productos',
              'nombreComercial': 'El Roble', 'direccion': direccion(), 'telefono': '22223333',
              'correo': 'compras@elroble.example'})
    return r


def ccf_resumen(gravada, descu, iva, perci=0.0, rete=0.0):
    sub = Decimal(gravada) - Decimal(descu)
    total = sub + Decimal(iva) + Decimal(str(perci))
    return {
        'totalNoSuj': 0.0, 'totalExenta': 0.0, 'totalGravada': money(gravada), 'subTotalVentas': money(gravada),
        'descuNoSuj': 0.0, 'descuExenta': 0.0, 'descuGravada': money(descu), 'porcentajeDescuento': 0.0,
        'totalDescu': money(descu),
        'tributos': [{'codigo': '20', 'descripcion': 'Impuesto al Valor Agregado 13%', 'valor': money(iva)}],
        'subTotal': float(sub), 'ivaPerci1': perci, 'ivaRete1': rete, 'reteRenta': 0.0,
        'montoTotalOperacion': float(total), 'totalNoGravado': 0.0, 'totalPagar': float(total - Decimal(str(rete))),
        'totalLetras': 'DOSCIENTOS VEINTIOCHO 00/100 USD', 'saldoFavor': 0.0, 'condicionOperacion': 1,
        'pagos': [{'codigo': '01', 'montoPago': float(total), 'referencia': None, 'plazo': None, 'periodo': None}],
        'numPagoElectronico': None,
    }


def annex_01_consumer():
    # The business sells to a final consumer: exempt and taxed lines and a discount.
    d = fe_01()
    d['identificacion'] = ident('01', 1, 11, 15, fec='2025-03-10')
    d['emisor'] = business_emisor(short=False)
    d['cuerpoDocumento'][0]['ventaExenta'] = 10.0
    d['resumen'].update({'totalExenta': 10.0, 'totalGravada': 113.0, 'subTotalVentas': 123.0, 'descuGravada': 3.0,
                         'totalDescu': 3.0, 'subTotal': 120.0, 'montoTotalOperacion': 120.0, 'totalPagar': 120.0,
                         'totalIva': 12.65, 'totalLetras': 'CIENTO VEINTE 00/100 USD'})
    d['resumen']['pagos'][0]['montoPago'] = 120.0
    return d


def annex_03_sale():
    # Sold by the business to a contributor, with a discount and a 1 % perception.
    return {
        'identificacion': ident('03', 3, 12, 15, fec='2025-03-11'),
        'documentoRelacionado': None,
        'emisor': business_emisor(short=False),
        'receptor': client_el_roble(),
        'otrosDocumentos': None, 'ventaTercero': None,
        'cuerpoDocumento': [item_ccf(1, 'Pan francés, bolsa de 50', '10', '21', ('20',))],
        'resumen': ccf_resumen('210', '10', '26', perci=2.0),
        'extension': None, 'apendice': None,
    }


def annex_03_third_party():
    # Sold by the business on behalf of a third party.
    d = annex_03_sale()
    d['identificacion'] = ident('03', 3, 13, 15, fec='2025-03-12')
    d['ventaTercero'] = {'nit': '06140303031012', 'nombre': 'Cooperativa Los Volcanes de R.L.'}
    d['cuerpoDocumento'] = [item_ccf(1, 'Harina de maíz, quintal', '4', '25', ('20',))]
    d['resumen'] = ccf_resumen('100', '0', '13')
    return d


def annex_03_purchase_perception():
    # Bought from a large taxpayer that perceives 1 % VAT.
    d = fe_03()
    d['identificacion'] = ident('03', 3, 14, 15, fec='2025-03-13')
    d['cuerpoDocumento'] = [item_ccf(1, 'Levadura seca, caja', '5', '20', ('20',))]
    d['resumen'] = ccf_resumen('100', '0', '13', perci=1.0)
    d['extension'] = None
    d['apendice'] = None
    return d


def annex_05_sale_withheld():
    # A credit note of the business to a large taxpayer that withholds 1 %, on behalf of a third party.
    d = fe_05()
    d['identificacion'] = ident('05', 3, 15, 15, fec='2025-03-15')
    d['emisor'] = business_emisor()
    d['receptor'] = client_el_roble()
    d['ventaTercero'] = {'nit': '06140303031012', 'nombre': 'Cooperativa Los Volcanes de R.L.'}
    d['resumen'] = note_resumen('20', '2.6', '22.6', {'ivaRete1': 0.2})
    return d


def annex_07_received():
    # A large taxpayer withholds 1 % VAT from the business.
    e = emisor_full()
    for k in ('codEstableMH', 'codEstable', 'codPuntoVentaMH', 'codPuntoVenta'):
        del e[k]
    e.update({'codigoMH': 'M001', 'codigo': '0001', 'puntoVentaMH': 'P001', 'puntoVenta': '0001'})
    return {
        'identificacion': ident('07', 1, 16, 18, fec='2025-03-16'),
        'emisor': e,
        'receptor': {
            'tipoDocumento': '36', 'numDocumento': BUSINESS_NIT, 'nrc': BUSINESS_NRC,
            'nombre': 'Panadería La Espiga, S.A. de C.V.', 'codActividad': '10710',
            'descActividad': 'Elaboración de productos de panadería', 'nombreComercial': 'La Espiga',
            'direccion': direccion('Avenida Independencia 45, Santa Tecla'), 'telefono': '25556666',
            'correo': 'compras@laespiga.example',
        },
        'cuerpoDocumento': [{
            'numItem': 1, 'tipoDte': '03', 'tipoDoc': 2, 'numDocumento': gen_code(12), 'fechaEmision': '2025-03-11',
            'montoSujetoGrav': 300.0, 'codigoRetencionMH': '22', 'ivaRetenido': 3.0,
            'descripcion': 'Retención IVA 1% sobre CCF',
        }],
        'resumen': {'totalSujetoRetencion': 300.0, 'totalIVAretenido': 3.0,
                    'totalIVAretenidoLetras': 'TRES 00/100 USD'},
        'extension': None, 'apendice': None,
    }


def dcl_party(nit, nrc, nombre, telefono, correo):
    return {
        'nit': nit, 'nrc': nrc, 'nombre': nombre, 'codActividad': '64190',
        'descActividad': 'Otros tipos de intermediación monetaria', 'nombreComercial': None,
        'tipoEstablecimiento': '01', 'telefono': telefono, 'correo': correo, 'direccion': direccion(),
    }


def dcl_body(n, fec, emisor, receptor):
    i = ident('09', 1, n, 18, fec=fec)
    del i['tipoContingencia'], i['motivoContin']
    return {
        'identificacion': i,
        'emisor': emisor,
        'receptor': receptor,
        'cuerpoDocumento': {
            'periodoLiquidacionFechaInicio': '2025-03-01', 'periodoLiquidacionFechaFin': '2025-03-15',
            'codLiquidacion': None, 'cantidadDoc': 12.0, 'valorOperaciones': 1130.0, 'montoSinPercepcion': 0.0,
            'descripSinPercepcion': None, 'subTotal': 1000.0, 'iva': 130.0, 'montoSujetoPercepcion': 1000.0,
            'ivaPercibido': 20.0, 'comision': 30.0, 'porcentComision': '3%', 'ivaComision': 3.9,
            'liquidoApagar': 1076.1, 'totalLetras': 'MIL SETENTA Y SEIS 10/100 USD', 'observaciones': None,
        },
        'extension': {'nombEntrega': 'Carlos Mejía', 'docuEntrega': '01234567-8', 'codEmpleado': None},
        'apendice': None,
    }


def annex_09_received():
    # The card processor settles the business's card sales and perceives 2 %.
    e = dcl_party('06140707071013', '5566778', 'Procesadora de Pagos del Istmo, S.A.', '22334455',
                  'liquidaciones@istmo.example')
    e.update({'codigoMH': 'M001', 'codigo': '0001', 'puntoVentaMH': 'P001', 'puntoVentaContri': '0001'})
    r = dcl_party(BUSINESS_NIT, BUSINESS_NRC, 'Panadería La Espiga, S.A. de C.V.', '25556666',
                  'compras@laespiga.example')
    r.update({'codigoMH': None, 'puntoVentaMH': None})
    return dcl_body(17, '2025-03-17', e, r)


def annex_09_issued():
    # The business settles a client's operations and perceives 2 %.
    e = dcl_party(BUSINESS_NIT, BUSINESS_NRC, 'Panadería La Espiga, S.A. de C.V.', '25556666',
                  'ventas@laespiga.example')
    e.update({'codigoMH': 'M001', 'codigo': '0001', 'puntoVentaMH': 'P001', 'puntoVentaContri': '0001'})
    r = dcl_party('06140101901012', '1234567', 'Distribuidora El Roble, S.A. de C.V.', '22223333',
                  'facturas@elroble.example')
    r.update({'codigoMH': None, 'puntoVentaMH': None})
    return dcl_body(18, '2025-03-18', e, r)


ANNEX_BODIES = {
    '01_venta_consumidor': ('fe-fc-v1.json', annex_01_consumer),
    '03_venta_contribuyente': ('fe-ccf-v3.json', annex_03_sale),
    '03_venta_tercero': ('fe-ccf-v3.json', annex_03_third_party),
    '03_compra_percepcion': ('fe-ccf-v3.json', annex_03_purchase_perception),
    '05_venta_retencion_tercero': ('fe-nc-v3.json', annex_05_sale_withheld),
    '07_retencion_recibida': ('fe-cr-v1.json', annex_07_received),
    '09_liquidacion_recibida': ('fe-dcl-v1.json', annex_09_received),
    '09_liquidacion_emitida': ('fe-dcl-v1.json', annex_09_issued),
}
for name, (schema_file, fn) in ANNEX_BODIES.items():
    body = fn()
    if not check(schema_file, body):
        ok = False
    write('annex/%s.json' % name, dump(delivered(body)))
if not ok:
    sys.exit(1)

print('fixtures written to', OUT)
